// Who is signed in to the gateway, and how often sign-ins failed.
//
// A session is found by its token (the cookie's value, 256 random bits) and
// carries its own CSRF token, which every state-changing request must repeat
// in a header. Both tables are thread safe (one lock each, held only for the
// table's own work).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/users.h"

namespace ksl::web {

using Clock = std::chrono::steady_clock;

// 64 hex digits from the system's random source. Throws std::runtime_error
// when the source cannot be read.
std::string RandomToken();

struct WebSession {
  std::string token;
  std::string csrf;
  SignedInUser user;
  std::vector<int32_t> projects;  // the projects the user may see, ascending
  Clock::time_point expires;

  bool MaySee(int32_t project) const;
};

class SessionTable {
 public:
  explicit SessionTable(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

  // A new session for the user, expiring one lifetime from `now`.
  WebSession Create(const SignedInUser& user, std::vector<int32_t> projects, Clock::time_point now);
  // The session of the token while it has not expired; an expired one is
  // dropped.
  std::optional<WebSession> Find(const std::string& token, Clock::time_point now);
  void Remove(const std::string& token);
  // Sessions not yet expired.
  int Count(Clock::time_point now);

 private:
  const std::chrono::seconds lifetime_;
  std::mutex mutex_;  // guards sessions_
  std::map<std::string, WebSession> sessions_;
};

// Failed sign-ins per login ID and per address within a window: once either
// reaches the limit, further attempts are refused until the window has
// passed since the first failure that counts.
class SignInThrottle {
 public:
  SignInThrottle(int limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // Nothing when a sign-in may be tried now; else how long until it may.
  std::optional<std::chrono::seconds> Refused(const std::string& user, const std::string& address,
                                              Clock::time_point now);
  void Failed(const std::string& user, const std::string& address, Clock::time_point now);
  // A good sign-in clears the user's failures (not the address's).
  void Succeeded(const std::string& user);

 private:
  struct Count {
    int failures = 0;
    Clock::time_point since;
  };
  std::optional<std::chrono::seconds> Blocked(std::map<std::string, Count>& table, const std::string& key,
                                              Clock::time_point now);
  void Add(std::map<std::string, Count>& table, const std::string& key, Clock::time_point now);

  const int limit_;
  const std::chrono::seconds window_;
  std::mutex mutex_;  // guards both tables
  std::map<std::string, Count> by_user_;
  std::map<std::string, Count> by_address_;
};

}  // namespace ksl::web
