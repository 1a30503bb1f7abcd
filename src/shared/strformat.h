// printf-style formatting into a std::string, for the log lines whose exact
// text the services share with the console and with operators' scripts.
#pragma once

#include <string>

namespace ksl {

// Thread safe. A format error gives an empty string.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ksl
