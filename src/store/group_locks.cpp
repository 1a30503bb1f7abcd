/*
 * Hands out one mutex per group, creating it on first request.
 */
#include "store/group_locks.h"

namespace ksl {

std::mutex& GroupLocks::For(int32_t group) {
  std::scoped_lock lock(map_lock_);
  std::unique_ptr<std::mutex>& slot = locks_[group];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace ksl
