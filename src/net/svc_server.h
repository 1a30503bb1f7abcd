// The session-key gate in front of user requests. The main service issues a
// session key and ID; a request passes when it carries the current ID and
// its coded key XOR its user number gives the key. A request that does not
// (a new ID, or a key the main service re-issued for the current ID) makes
// the server fetch the key again before it is refused. Fetches are limited:
// one at a time, at most one per interval, and a request takes the answer of
// the first fetch that began after it arrived, shared with every other
// request waiting then. A request with the current ID and key passes at once,
// even while a fetch is slow or hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "net/sock_server.h"

namespace ksl {

class TSvcServer : public TSockServer {
 public:
  // Looks up the main service's address (the project service reads it from
  // the server table with a pooled database connection tagged with the
  // connection's handle). Returns true with host and port set when found;
  // may throw, which is logged as "Can not Get Main Service Information".
  // Runs on the connection's thread, called until it first succeeds.
  using MainAddressFn = std::function<bool(TConnection& conn, std::string& host, int& port)>;

  // Limits of the key exchange. The defaults are the service's; tests
  // shorten them.
  struct SessionTimings {
    int wait_for_fetch_ms = 30000;     // how long a request waits for a fetch to answer it
    int wait_step_ms = 300;            // how often a waiting request looks again
    int min_fetch_interval_ms = 1000;  // between the starts of two fetches
    int fetch_reply_timeout_ms = 10000;
    int fetch_connect_timeout_ms = 10000;
  };

  explicit TSvcServer(MainAddressFn main_address);
  TSvcServer(MainAddressFn main_address, const SessionTimings& timings);
  ~TSvcServer() override;

  // The gate. True when the request may be handled. Otherwise it has sent
  // the peer a copy of the request header with Result 222, logged
  // "Wrong Session Key : (Handle: %d)" at level 3 and disconnected the
  // connection. Called on the connection's thread; thread safe.
  bool CheckSession(const TCmdPacket& request, TConnection& conn);

  // The key state, for monitoring and tests.
  struct SessionKey {
    bool have_key = false;
    int32_t key = 0;
    int32_t id = 0;
  };
  SessionKey CurrentKey() const;

 private:
  bool MainAddress(TConnection& conn, std::string& host, int& port);
  // Asks the main service for the current key; stores it under the key lock.
  bool FetchKey(const std::string& host, int port);
  bool Refuse(const TCmdPacket& request, TConnection& conn);

  const MainAddressFn main_address_;
  const SessionTimings timings_;

  mutable std::mutex key_lock_;          // guards every field below
  std::condition_variable key_changed_;  // signalled when a fetch ends
  std::string main_host_;
  int main_port_ = 0;
  int32_t key_ = 0;
  int32_t session_id_ = 0;
  bool have_key_ = false;
  bool fetching_ = false;
  // The start of the last fetch begun, and of the last one that ended.
  std::chrono::steady_clock::time_point last_fetch_start_{};
  std::chrono::steady_clock::time_point last_answer_start_{};
  bool any_answer_ = false;  // a fetch has ended since the start
};

}  // namespace ksl
