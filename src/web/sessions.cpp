/*
 * Keeps signed-in web sessions and throttles failed sign-ins. Sessions get random hex tokens and
 * are stored by token in a mutex-guarded map. Each lookup checks expiry against the clock value
 * the caller passes, and expired entries are purged on Create and Find. The throttle counts
 * failures per user name and per address, each in a window that starts at the first failure.
 * Refused, Failed and Succeeded all take the same mutex.
 */
#include "web/sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ksl::web {

// getrandom may return fewer bytes than asked, so the loop repeats until all 32 are filled; any
// error, including an interrupted call, throws. The result is 64 lowercase hex characters.
std::string RandomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("The system's random source cannot be read");
    got += static_cast<size_t>(n);
  }
  std::string text;
  char hex[3];
  for (const unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

// binary_search needs projects sorted, which Create ensures.
bool WebSession::MaySee(int32_t project) const {
  return std::binary_search(projects.begin(), projects.end(), project);
}

WebSession SessionTable::Create(const SignedInUser& user, std::vector<int32_t> projects,
                                Clock::time_point now) {
  WebSession session{RandomToken(), RandomToken(), user, std::move(projects), now + lifetime_};
  // The list is sorted before the session is stored or returned, so MaySee works on every copy.
  std::sort(session.projects.begin(), session.projects.end());
  const std::lock_guard<std::mutex> lock(mutex_);
  // Expired sessions go whenever a new one comes, so the table stays small.
  std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
  sessions_[session.token] = session;
  return session;
}

std::optional<WebSession> SessionTable::Find(const std::string& token, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  // Expiry at exactly now counts as expired, the same test Create and Count use.
  if (it->second.expires <= now) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void SessionTable::Remove(const std::string& token) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(token);
}

int SessionTable::Count(Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                        [now](const auto& e) { return e.second.expires > now; }));
}

std::optional<std::chrono::seconds> SignInThrottle::Blocked(std::map<std::string, Count>& table,
                                                            const std::string& key, Clock::time_point now) {
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  // Once the window since the first failure has passed, the entry is erased and the key is free
  // again. Example: with a 60 s window, limit reached and first failure 42.3 s ago, the wait is
  // ceil(17.7) = 18 s.
  if (now - it->second.since >= window_) {
    table.erase(it);
    return std::nullopt;
  }
  if (it->second.failures < limit_) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(it->second.since + window_ - now);
}

void SignInThrottle::Add(std::map<std::string, Count>& table, const std::string& key, Clock::time_point now) {
  Count& count = table[key];
  // A new key, or one whose window has passed, restarts at zero with the window starting now.
  if (count.failures == 0 || now - count.since >= window_) count = Count{0, now};
  ++count.failures;
}

std::optional<std::chrono::seconds> SignInThrottle::Refused(const std::string& user,
                                                            const std::string& address,
                                                            Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto a = Blocked(by_user_, user, now);
  const auto b = Blocked(by_address_, address, now);
  // When both the user and the address are blocked, the longer wait is reported.
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

void SignInThrottle::Failed(const std::string& user, const std::string& address, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Add(by_user_, user, now);
  Add(by_address_, address, now);
}

void SignInThrottle::Succeeded(const std::string& user) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the user's count is cleared, so failures across many names from one address still add up.
  by_user_.erase(user);
}

}  // namespace ksl::web
