/*
 * Keeps idle service connections in a map from (service text, user number, login ID) to a deque
 * ordered oldest first. Take pops from the back, so it gets the newest, and discards any that are
 * no longer fit. Give pushes to the back and trims from the front when a per-user or total limit
 * is passed. A thread started in the constructor calls CloseIdle every quarter of idle_for until
 * the destructor stops it. Connections removed under the lock are moved into a local vector, so
 * they are destroyed after the lock guard is released.
 */
#include "web/link_pool.h"

#include <algorithm>
#include <vector>

namespace ksl::web {
namespace {

// An idle connection is fit for reuse when it is open and nothing waits to
// be read on it: bytes there would be the peer's close or a reply nobody
// asked for.
bool FitForReuse(client::ServiceLink& link) {
  TSockClient& client = link.Client();
  return client.IsConnected() && client.Conn() != nullptr && !client.Conn()->WaitReadable(0);
}

}  // namespace

LinkPool::LinkPool(Limits limits, int timeout_ms) : limits_(limits), timeout_ms_(timeout_ms) {
  // Started in the body, after every member is built, because Reap reads limits_ and waits on
  // mutex_ and wake_.
  reaper_ = std::thread([this] { Reap(); });
}

LinkPool::~LinkPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so the reaper cannot check its wait predicate and then sleep past the
    // change.
    stopping_ = true;
  }
  wake_.notify_all();
  // Connections still idle are destroyed with idle_ after the join, once no other thread can touch
  // them.
  reaper_.join();
}

LinkPool::Key LinkPool::KeyOf(const client::Endpoint& where, const client::Identity& user) {
  return Key{where.Text(), user.user_no, user.user_id};
}

std::unique_ptr<client::ServiceLink> LinkPool::Take(const client::Endpoint& where,
                                                    const client::Identity& user, bool* reused) {
  const Key key = KeyOf(where, user);
  // Each unfit connection goes out of scope at the end of its pass, outside the lock, and the next
  // newest one is tried until the key has none left.
  for (;;) {
    std::unique_ptr<client::ServiceLink> link;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto it = idle_.find(key);
      if (it == idle_.end()) break;
      // The most recently used: the likeliest to be open still.
      link = std::move(it->second.back().link);
      it->second.pop_back();
      if (it->second.empty()) idle_.erase(it);
      --count_;
    }
    // Checked after the lock is released because the check touches the socket.
    if (FitForReuse(*link)) {
      // Stamped again with `user` as passed in, because the key it was last given may have been
      // replaced since.
      client::SignLink(*link, user);
      if (reused) *reused = true;
      return link;
    }
  }
  auto link = std::make_unique<client::ServiceLink>(where, timeout_ms_);
  client::SignLink(*link, user);
  if (reused) *reused = false;
  return link;
}

void LinkPool::Give(const client::Identity& user, std::unique_ptr<client::ServiceLink> link) {
  // In these cases the connection is simply destroyed here, without taking the lock.
  if (!link || !link->Client().IsConnected() || limits_.per_user == 0 || limits_.total == 0) return;
  std::vector<std::unique_ptr<client::ServiceLink>> closing;  // closed after the lock is let go
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the link's own endpoint, so it lands where Take will look for the same service and
    // user.
    std::deque<Idle>& kept = idle_[KeyOf(link->Where(), user)];
    kept.push_back(Idle{std::move(link), Clock::now()});
    ++count_;
    // Only one connection was just added, so at most one is over the limit: with per_user 4, a
    // fifth given connection pushes out the front, the longest idle.
    if (kept.size() > limits_.per_user) {
      closing.push_back(std::move(kept.front().link));
      kept.pop_front();
      --count_;
    }
    while (count_ > limits_.total) {
      // Scans every key and picks the deque whose front, its oldest entry, has the earliest
      // `since`, so the longest-idle connection in the pool goes first.
      const auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
        return a.second.front().since < b.second.front().since;
      });
      closing.push_back(std::move(oldest->second.front().link));
      oldest->second.pop_front();
      if (oldest->second.empty()) idle_.erase(oldest);
      --count_;
    }
  }
}

size_t LinkPool::IdleCount() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void LinkPool::CloseIdle(Clock::time_point now) {
  std::vector<std::unique_ptr<client::ServiceLink>> closing;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      std::deque<Idle>& kept = it->second;
      // Stops at the first entry still young enough, since every later one is younger: with
      // idle_for 30 s, one idle 31 s is closed and one idle 29 s stays.
      while (!kept.empty() && now - kept.front().since >= limits_.idle_for) {
        closing.push_back(std::move(kept.front().link));
        kept.pop_front();
        --count_;
      }
      it = kept.empty() ? idle_.erase(it) : std::next(it);
    }
  }
}

void LinkPool::Reap() {
  // Often enough that no connection stays much beyond its idle time.
  const auto step = std::max<std::chrono::milliseconds>(limits_.idle_for / 4, std::chrono::milliseconds(10));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, step, [this] { return stopping_; });
    if (stopping_) break;
    // Released because CloseIdle takes mutex_ itself.
    lock.unlock();
    CloseIdle(Clock::now());
    lock.lock();
  }
}

}  // namespace ksl::web
