#include "mainsvc/session_keys.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

TSessionKeys::TSessionKeys(std::string id_file, std::chrono::seconds interval)
    : id_file_(std::move(id_file)), interval_(interval) {
  std::scoped_lock lock(lock_);
  RotateLocked();
}

int32_t TSessionKeys::RandomKey() {
  for (;;) {
    uint32_t bits = 0;
    const ssize_t got = ::getrandom(&bits, sizeof bits, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof bits)) {
      throw std::runtime_error(std::string("No random numbers from the system: ") + std::strerror(errno));
    }
    const auto key = static_cast<int32_t>(bits);
    if (key != 0 && key != -1) return key;
  }
}

TSessionKeys::Key TSessionKeys::Current() {
  std::scoped_lock lock(lock_);
  if (interval_.count() > 0 && std::chrono::steady_clock::now() - issued_ >= interval_) {
    return RotateLocked();
  }
  return current_;
}

TSessionKeys::Key TSessionKeys::Rotate() {
  std::scoped_lock lock(lock_);
  return RotateLocked();
}

TSessionKeys::Key TSessionKeys::RotateLocked() {
  // -1 (no file yet) and 0 both start the IDs at 1.
  const int32_t last = std::max<int32_t>(ReadNumberFile(id_file_), std::max(current_.id, 0));
  const int32_t id = last == std::numeric_limits<int32_t>::max() ? 1 : last + 1;
  if (!WriteNumberFile(id_file_, id)) {
    WriteLogNoThrow("Session ID file cannot be written: " + id_file_ + " (IDs may repeat after a restart)",
                    kLogError);
  }
  current_ = Key{RandomKey(), id};
  issued_ = std::chrono::steady_clock::now();
  return current_;
}

}  // namespace ksl
