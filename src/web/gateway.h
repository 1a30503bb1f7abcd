// The web gateway's HTTP server: the browser interface, the JSON API under
// /api/v1 and /metrics, acting for each signed-in user towards the project
// services. One thread per request (a fixed pool); every request checks its
// session cookie, and every state-changing one its CSRF token.
//
// Ownership: borrows the database pool (the password check and the list of
// visible projects) for its whole life. Start and Stop come from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/endpoint.h"
#include "web/link_pool.h"

namespace ksl {
class TDBPool;
}

namespace ksl::web {

struct GatewayOptions {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0: any free port (tests)
  int64_t max_request_bytes = 1024 * 1024;
  int64_t max_upload_bytes = int64_t{4096} * 1024 * 1024;
  std::chrono::seconds session_lifetime{8 * 3600};
  int signin_tries = 5;
  std::chrono::seconds signin_window{15 * 60};
  // A failed sign-in is answered only after this pause.
  std::chrono::milliseconds failed_signin_delay{1000};
  bool secure_cookie = false;
  client::Endpoint main{"127.0.0.1", 10101};
  client::Endpoint project{"127.0.0.1", 10102};
  int timeout_ms = 60000;
  int threads = 32;
  // A user's project tree is read from the service at most once in this
  // time while they expand its nodes; at most this many containers are kept.
  std::chrono::milliseconds tree_lifetime{10000};
  size_t tree_capacity = 150000;
  // Connections to the project services kept between requests.
  LinkPool::Limits links;
};

class WebGateway {
 public:
  WebGateway(GatewayOptions options, TDBPool& pool);
  ~WebGateway();
  WebGateway(const WebGateway&) = delete;
  WebGateway& operator=(const WebGateway&) = delete;

  // Listens and serves on a thread of its own. False with the reason in
  // *error when the address cannot be had.
  bool Start(std::string* error);
  int Port() const;
  // Ends every request and joins the serving thread.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ksl::web
