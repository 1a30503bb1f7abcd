/*
 * Bounds the bytes that concurrent receives may hold at once: each BudgetCharge takes from a
 * shared PacketBudget through Take and hands everything back through Give. A taker that finds no
 * room sleeps on a condition variable until a Give wakes it or the wait runs out. Adds
 * process-wide allocator settings for large buffers.
 */
#include "shared/packet_budget.h"

#include <malloc.h>

namespace ksl {

PacketBudget::PacketBudget(int64_t limit, std::chrono::milliseconds wait) : limit_(limit), wait_(wait) {}

bool PacketBudget::Take(int64_t bytes) {
  if (bytes <= 0) return true;
  std::unique_lock lock(lock_);
  const auto fits = [&] { return in_use_ + bytes <= limit_; };
  // The predicate is rechecked after each wake-up. A request larger than the whole limit never
  // fits, so it fails after the full wait.
  if (!room_.wait_for(lock, wait_, fits)) return false;
  in_use_ += bytes;
  return true;
}

void PacketBudget::Give(int64_t bytes) {
  if (bytes <= 0) return;
  {
    std::scoped_lock lock(lock_);
    in_use_ -= bytes;
  }
  // Wakes every waiter because differently sized requests may now fit.
  room_.notify_all();
}

int64_t PacketBudget::InUse() const {
  std::scoped_lock lock(lock_);
  return in_use_;
}

bool BudgetCharge::Grow(int64_t bytes) {
  if (bytes <= 0) return true;
  if (budget_ != nullptr && !budget_->Take(bytes)) return false;
  held_ += bytes;
  return true;
}

void BudgetCharge::Release() {
  // Resetting held_ to 0 makes a second Release, such as the destructor's, give nothing back.
  if (budget_ != nullptr) budget_->Give(held_);
  held_ = 0;
}

void KeepLargeBuffersOffTheHeap() {
  // A fixed threshold also switches off the allocator's dynamic one.
  static const bool kDone = [] { return mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1; }();
  (void)kDone;
}

// Also returns free pages to the system from inside the heap.
void GiveBackFreeMemory() { malloc_trim(0); }

}  // namespace ksl
