// A stand-in for the road between a client and the test database: forwards
// loopback connections to the server and, once armed, interferes with one
// request of the client: it cuts the connection before the server sees the
// request, or after the server answered it (the answer is dropped), or holds
// the request back for a while before the server gets it (a slow commit, as
// a backup's commit block makes one). The request is the client's next one,
// or its next COMMIT. New connections can be refused, as a server that is
// gone would refuse them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace ksl::testdb {

class CuttingProxy {
 public:
  enum class Cut { kBeforeServer, kAfterServer, kDelay };

  CuttingProxy(const std::string& host, int port) {
    listen_fd_ = ListenOnLoopback(port_);
    target_.sin_family = AF_INET;
    target_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &target_.sin_addr);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    acceptor_.join();  // before the pumps: it adds to their list until it ends
    for (std::thread& t : pumps_) t.join();
    ::close(listen_fd_);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int Port() const { return port_; }
  // `refuse_new`: from now on, a new connection is closed at once, as a
  // server that is gone would. The cut hits the client's next request.
  void Arm(Cut cut, bool refuse_new) {
    cut_ = cut;
    refuse_new_ = refuse_new ? -1 : 0;
    at_commit_ = false;
    armed_ = true;
  }
  // The cut hits the client's next COMMIT; the next `refuse` new
  // connections (-1: all) are closed at once. kDelay holds the COMMIT back
  // for `delay` and then lets it through, whatever the client did meanwhile.
  void ArmAtCommit(Cut cut, int refuse, std::chrono::milliseconds delay = {}) {
    cut_ = cut;
    refuse_new_ = refuse;
    delay_ms_ = delay.count();
    at_commit_ = true;
    armed_ = true;
  }
  // Whether the armed cut has happened.
  bool Fired() const { return !armed_; }

 private:
  struct Pair {
    int client;
    int server;
    std::atomic<bool> cut_on_answer{false};
    std::atomic<int> ended{0};  // pumps of the pair that have ended
  };

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (!armed_ && refuse_new_ != 0) {
        if (refuse_new_ > 0) --refuse_new_;
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pairs_.push_back(std::make_unique<Pair>());
      Pair* pair = pairs_.back().get();
      pair->client = client;
      pair->server = server;
      pumps_.emplace_back([this, pair] { Pump(*pair, true); });
      pumps_.emplace_back([this, pair] { Pump(*pair, false); });
    }
  }

  // Both ends closed for good: the server ends the session, the client
  // sees its connection lost.
  static void CutPair(Pair& pair) {
    ::shutdown(pair.client, SHUT_RDWR);
    ::shutdown(pair.server, SHUT_RDWR);
  }

  // A COMMIT sent as a query: the command byte 3 and the text.
  static bool IsCommit(const char* data, ssize_t n) {
    static constexpr std::string_view kCommit(
        "\x03"
        "COMMIT",
        7);
    return std::string_view(data, static_cast<size_t>(n)).find(kCommit) != std::string_view::npos;
  }

  void Pump(Pair& pair, bool to_server) {
    const int from = to_server ? pair.client : pair.server;
    const int to = to_server ? pair.server : pair.client;
    char buf[16384];
    while (!stop_) {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (to_server && armed_ && (!at_commit_ || IsCommit(buf, n)) && armed_.exchange(false)) {
        if (cut_ == Cut::kBeforeServer) {
          CutPair(pair);
          break;
        }
        if (cut_ == Cut::kDelay) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
        } else {
          pair.cut_on_answer = true;
        }
      } else if (!to_server && pair.cut_on_answer) {
        CutPair(pair);
        break;
      }
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    if (++pair.ended == 2) {  // the last of the two closes both ends
      ::close(pair.client);
      ::close(pair.server);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  sockaddr_in target_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<bool> at_commit_{false};
  std::atomic<Cut> cut_{Cut::kBeforeServer};
  std::atomic<int> refuse_new_{0};
  std::atomic<int64_t> delay_ms_{0};
  std::vector<std::unique_ptr<Pair>> pairs_;  // written by the acceptor only
  std::vector<std::thread> pumps_;            // written by the acceptor only
  std::thread acceptor_;
};

}  // namespace ksl::testdb
