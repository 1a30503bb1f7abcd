// The C library's local-time conversions, safe to call from any thread at
// once. Every conversion between POSIX time and local civil time of ours
// goes through these two.
#pragma once

#include <cstdint>
#include <ctime>

namespace ksl {

// localtime_r: the local civil time of a POSIX time stamp; false when the
// stamp is out of the library's range.
bool LocalTimeOf(int64_t unix_seconds, std::tm& tm);

// mktime: the POSIX time stamp of a local civil time (tm_isdst as mktime
// reads it; tm normalised as mktime does); -1 when it cannot be represented.
int64_t LocalMkTime(std::tm& tm);

}  // namespace ksl
