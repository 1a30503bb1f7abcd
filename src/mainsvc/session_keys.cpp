#include "mainsvc/session_keys.h"

#include <sys/random.h>

#include <algorithm>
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

namespace {

// Seconds since 2024-01-01: a number that has only grown since IDs were
// first issued, as long as they were issued at less than one a second.
int32_t ClockFloor() {
  constexpr int64_t kEpoch = 1704067200;  // 2024-01-01 00:00:00 UTC
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return static_cast<int32_t>(std::clamp<int64_t>(now - kEpoch, 1, std::numeric_limits<int32_t>::max() / 2));
}

}  // namespace

TSessionKeys::Key TSessionKeys::RotateLocked() {
  int32_t last = std::max(current_.id, 0);
  if (last == 0) {
    // The file is all that remembers the IDs of earlier runs. Without it
    // (deleted, damaged) counting again from 1 would hand out IDs that
    // workstations still hold: go on from the clock instead, and say so.
    const int32_t stored = ReadNumberFile(id_file_);
    if (stored > 0) {
      last = stored;
    } else {
      // The copy beside it, and the clock when that is gone too.
      last = std::max(ReadNumberFile(BackupFile()), ClockFloor());
      WriteLogNoThrow("Session ID file " + id_file_ + (stored < 0 ? " is missing" : " is damaged") +
                          ": session IDs go on from " + std::to_string(last + 1) + " so that none is reused",
                      stored < 0 ? kLogHigh : kLogError);
    }
  }
  // At the end of the range an ID is kept rather than issued a second time.
  const int32_t id = last == std::numeric_limits<int32_t>::max() ? last : last + 1;
  WriteNumberFile(BackupFile(), id);
  if (!WriteNumberFile(id_file_, id)) {
    WriteLogNoThrow("Session ID file cannot be written: " + id_file_ + " (IDs may repeat after a restart)",
                    kLogError);
  }
  current_ = Key{RandomKey(), id};
  issued_ = std::chrono::steady_clock::now();
  return current_;
}

}  // namespace ksl
