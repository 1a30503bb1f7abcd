#include "shared/local_time.h"

#include <mutex>

namespace ksl {
namespace {

// glibc sets the time zone up under a lock of its own that the thread
// sanitizer cannot see, and while TZ is unset every mktime frees and copies
// the zone's name again. So the zone is set up once before the first
// conversion, and mktime calls take turns under a lock the sanitizer sees.
void ZoneReady() {
  static const bool kReady = [] {
    tzset();
    return true;
  }();
  (void)kReady;
}

std::mutex mktime_lock;  // one mktime at a time (see ZoneReady)

}  // namespace

bool LocalTimeOf(int64_t unix_seconds, std::tm& tm) {
  ZoneReady();
  const auto secs = static_cast<time_t>(unix_seconds);
  return localtime_r(&secs, &tm) != nullptr;
}

int64_t LocalMkTime(std::tm& tm) {
  ZoneReady();
  std::scoped_lock lock(mktime_lock);
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace ksl
