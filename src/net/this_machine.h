// Whether an address names the machine this program runs on.
#pragma once

#include <string>

namespace ksl {

// A loopback address, an address of one of this machine's interfaces, or a
// name that resolves to one of them. False when the name does not resolve.
bool IsThisMachine(const std::string& host);

}  // namespace ksl
