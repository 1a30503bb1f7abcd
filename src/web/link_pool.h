// Signed-in connections to the project services, kept open between the
// gateway's requests so that a request does not pay for a new connection
// and its session check every time.
//
// A connection stamps one user's identity on every packet, and the service
// records the first user it serves as the connection's user; so connections
// are kept per service and user, and a user is only ever handed one of
// their own. A taken connection belongs to its taker alone until it is
// given back; a taker gives back only a connection whose last exchange
// ended cleanly (one that broke or was refused mid-reply is closed instead).
// At most `per_user` idle connections are kept per service and user, and
// `total` in all (the longest idle go first); an idle connection is closed
// after `idle_for`, by a thread of the pool's own.
//
// Thread safe. No socket is closed or checked while the lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "client/link.h"

namespace ksl::web {

class LinkPool {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    size_t per_user = 4;
    size_t total = 256;
    std::chrono::milliseconds idle_for{30000};
  };

  LinkPool(Limits limits, int timeout_ms);
  // Closes every idle connection.
  ~LinkPool();
  LinkPool(const LinkPool&) = delete;
  LinkPool& operator=(const LinkPool&) = delete;

  // A connection of `user` to `where`, stamped with `user` as given (so
  // with the session key in force): an idle one that is still open when
  // the pool holds one (*reused true), else a new one, which connects on
  // first use.
  std::unique_ptr<client::ServiceLink> Take(const client::Endpoint& where, const client::Identity& user,
                                            bool* reused = nullptr);
  // Keeps a connection taken for `user` for a later request; a closed one
  // is dropped.
  void Give(const client::Identity& user, std::unique_ptr<client::ServiceLink> link);
  // Idle connections kept.
  size_t IdleCount();
  // Closes the connections idle since before `now` - idle_for.
  void CloseIdle(Clock::time_point now);

 private:
  using Key = std::tuple<std::string, int32_t, std::string>;  // service, user number, login ID
  struct Idle {
    std::unique_ptr<client::ServiceLink> link;
    Clock::time_point since;
  };
  static Key KeyOf(const client::Endpoint& where, const client::Identity& user);
  void Reap();

  const Limits limits_;
  const int timeout_ms_;
  std::mutex mutex_;                      // guards idle_, count_ and stopping_
  std::map<Key, std::deque<Idle>> idle_;  // oldest first
  size_t count_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread reaper_;
};

}  // namespace ksl::web
