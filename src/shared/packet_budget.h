// The memory a service lets peers fill with packet bodies at once. Packets
// arrive compressed: a small body can inflate to many MiB, so a receiver
// takes every buffer growth from one service-wide budget before it makes it,
// and a connection that finds no room waits a little, then fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ksl {

// Thread safe. Must outlive every charge made against it.
class PacketBudget {
 public:
  // limit: bytes that may be held at once; wait: how long a taker waits for
  // room before it gives up.
  PacketBudget(int64_t limit, std::chrono::milliseconds wait);
  PacketBudget(const PacketBudget&) = delete;
  PacketBudget& operator=(const PacketBudget&) = delete;

  // Takes bytes, waiting up to the wait for others to give room back. False
  // (nothing taken) when the room did not come.
  bool Take(int64_t bytes);
  void Give(int64_t bytes);

  int64_t Limit() const { return limit_; }
  int64_t InUse() const;

 private:
  const int64_t limit_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex lock_;  // guards in_use_
  std::condition_variable room_;
  int64_t in_use_ = 0;
};

// What one receive holds of a budget; given back whole on destruction. A
// charge without a budget grants everything. Used by one thread.
class BudgetCharge {
 public:
  explicit BudgetCharge(PacketBudget* budget = nullptr) : budget_(budget) {}
  ~BudgetCharge() { Release(); }
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;

  // Takes `bytes` more; false when the budget has no room for them.
  bool Grow(int64_t bytes);
  void Release();
  // Bytes taken so far (also counted without a budget).
  int64_t Held() const { return held_; }

 private:
  PacketBudget* budget_;
  int64_t held_ = 0;
};

// Big buffers are mapped straight from the system and unmapped when freed,
// instead of staying in the allocator's heaps once a large packet has passed
// (the allocator otherwise raises its own threshold after the first one).
// Process-wide; the first call sets it, later calls do nothing.
void KeepLargeBuffersOffTheHeap();
// Hands free heap memory back to the system; for after a large packet.
void GiveBackFreeMemory();

}  // namespace ksl
