// TCP over POSIX sockets: a connected stream socket as a `Transport`, and the
// listening socket of a server. Blocking I/O throughout; a read time-out is
// the socket's SO_RCVTIMEO.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "shared/transport.h"

namespace ksl {

// A connected TCP socket. Owns its descriptor and closes it on destruction.
//
// Thread safety: one thread may read while another writes; Connected(),
// Shutdown() and the accessors may be called from any thread. The descriptor
// stays open until destruction, so a Shutdown() from another thread can
// never hit a descriptor number the system has meanwhile handed out again.
//
// Outcomes: kClosed for a reset, a closed or shut-down socket and a graceful
// close by the peer (the socket then reports Connected() false); kTimeout
// when the read time-out passed; kError for anything else.
class TSocketConnection final : public Transport {
 public:
  // Takes ownership of a connected socket.
  explicit TSocketConnection(int fd);
  ~TSocketConnection() override;
  TSocketConnection(const TSocketConnection&) = delete;
  TSocketConnection& operator=(const TSocketConnection&) = delete;

  // Connects to host:port (a name or a numeric address, IPv4 or IPv6).
  // timeout_ms < 0 leaves the wait to the system. Null on failure, with the
  // reason in *error when given.
  static std::unique_ptr<TSocketConnection> Connect(const std::string& host, int port, int timeout_ms,
                                                    std::string* error = nullptr);

  // False once the connection was shut down, reset or closed by the peer.
  // Asks the socket without blocking, so a peer's close is seen before the
  // next read or write fails.
  bool Connected() const override;
  IoStatus Write(const void* data, size_t n) override;
  IoStatus ReadExact(void* out, size_t n) override;

  // Milliseconds each wait inside ReadExact may last; 0 waits without limit.
  bool SetReadTimeout(int ms);
  // A point in time after which ReadExact gives kTimeout, however the bytes
  // trickle in; the read time-out still applies to each wait. Cleared with
  // ClearReadDeadline(). Used by the connection's own thread only.
  void SetReadDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  void ClearReadDeadline() { deadline_.reset(); }
  // Waits until a byte (or the peer's close, or a shutdown) can be read;
  // timeout_ms < 0 waits without limit. False when the time passed.
  bool WaitReadable(int timeout_ms);
  // Turns Nagle's algorithm off (true) so small packets leave at once.
  bool SetNoDelay(bool on);
  // Ends the connection in both directions; a read or write blocked in
  // another thread returns kClosed. Safe to call more than once.
  void Shutdown();

  // The peer's numeric address ("127.0.0.1", "::1"; an IPv4 peer of a
  // dual-stack socket is given in its IPv4 form) and port.
  const std::string& PeerIP() const { return peer_ip_; }
  int PeerPort() const { return peer_port_; }

 private:
  void MarkClosed() const { open_.store(false, std::memory_order_relaxed); }

  const int fd_;
  mutable std::atomic<bool> open_{true};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string peer_ip_;
  int peer_port_ = 0;
};

// A listening TCP socket on every local address (IPv6 with IPv4 mapped where
// the system has IPv6, else IPv4 only). Owns its descriptor.
//
// Thread safety: Accept() runs on one thread; Wake() may be called from any
// thread and makes a waiting Accept() return null.
class TListenSocket {
 public:
  // Binds and listens; port 0 takes any free port. Throws std::runtime_error
  // saying which port could not be opened and why.
  explicit TListenSocket(int port);
  ~TListenSocket();
  TListenSocket(const TListenSocket&) = delete;
  TListenSocket& operator=(const TListenSocket&) = delete;

  // The port actually bound.
  int Port() const { return port_; }
  // Waits for the next connection. Null when woken by Wake() (check your own
  // state and call again), or on an accept error that leaves the socket
  // usable (the error is then in *error).
  std::unique_ptr<TSocketConnection> Accept(std::string* error = nullptr);
  // Makes the current or next Accept() return null.
  void Wake();
  // Stops listening (new peers are refused) while Wake() stays usable. Only
  // once no thread is in Accept().
  void Close();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;  // eventfd polled beside the listening socket
  int port_ = 0;
};

}  // namespace ksl
