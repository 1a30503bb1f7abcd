/*
 * Wraps POSIX TCP sockets for the server and its clients: outgoing connects with an optional
 * timeout, tried across every resolved address; a connection that writes until all bytes are sent
 * and reads an exact byte count against an optional deadline; and a listener that prefers a
 * dual-stack IPv6 socket and falls back to IPv4. Reads and writes report errors that mean the peer
 * is gone as kClosed, through IsClosedError, and call MarkClosed(); other failures are kError.
 * Accept() polls both the listening socket and an eventfd, so Wake() from another thread makes a
 * blocked Accept() return null. Shutdown() makes a send or recv blocked on another thread return.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ksl {

namespace {

// Turns an errno value into its text through the system error category, for error messages.
std::string ErrorText(int error) { return std::system_category().message(error); }

// Errors that mean the connection is gone rather than that one call failed.
bool IsClosedError(int error) {
  // ETIMEDOUT and the unreachable errors count as closed too, so a read or write returns kClosed
  // rather than kError.
  switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case ECONNABORTED:
    case EBADF:
    case ETIMEDOUT:  // keep-alive or retransmission gave up: the peer is gone
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Numeric text of a socket address; an IPv4-mapped IPv6 address is given in
// its IPv4 form so that peers look the same whatever the listening family.
void DescribeAddress(const sockaddr_storage& addr, std::string& ip, int& port) {
  // Zero-filled so that an address of any other family gives an empty ip and leaves port
  // unchanged.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      in_addr v4{};
      // The IPv4 address is the last four bytes of the mapped form ::ffff:a.b.c.d.
      std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof v4);
      ::inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Keeps the other status flags and changes only O_NONBLOCK.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Connects one socket to one address; 0 or the error number.
int ConnectOne(int fd, const addrinfo& ai, int timeout_ms) {
  // A negative timeout is a plain blocking connect with no limit. Otherwise the socket is
  // non-blocking for the connect and is made blocking again on success, so later reads and writes
  // block.
  if (timeout_ms >= 0 && !SetBlocking(fd, false)) return errno;
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc == 0) return timeout_ms >= 0 && !SetBlocking(fd, true) ? errno : 0;
  // A blocking connect interrupted by a signal goes on in the background; it
  // is then finished like a non-blocking one.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  // Computed for every timeout but used only when timeout_ms is not negative.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Remaining time is rounded down, so a deadline less than a millisecond away ends as
      // ETIMEDOUT here instead of a zero-wait poll.
      if (left.count() <= 0) return ETIMEDOUT;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    break;
  }
  int error = 0;
  socklen_t len = sizeof error;
  // Writability alone does not mean success: SO_ERROR holds the connect's result, such as
  // ECONNREFUSED.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  if (error != 0) return error;
  return timeout_ms >= 0 && !SetBlocking(fd, true) ? errno : 0;
}

}  // namespace

// ---------------------------------------------------------------- connection

TSocketConnection::TSocketConnection(int fd) : fd_(fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // When getpeername fails, the peer IP and port keep their defaults.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    DescribeAddress(addr, peer_ip_, peer_port_);
  }
}

TSocketConnection::~TSocketConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TSocketConnection> TSocketConnection::Connect(const std::string& host, int port,
                                                              int timeout_ms, std::string* error) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AF_UNSPEC yields both IPv6 and IPv4 results, which are tried in the resolver's order.
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    if (error) *error = "Cannot resolve " + where + ": " + ::gai_strerror(gai);
    return nullptr;
  }
  // The message names the error of the last address tried; ECONNREFUSED stands only if no attempt
  // set one.
  int last_error = ECONNREFUSED;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = ConnectOne(fd, *ai, timeout_ms);
    if (last_error == 0) {
      ::freeaddrinfo(found);
      // The descriptor passes to the connection, whose destructor closes it.
      return std::make_unique<TSocketConnection>(fd);
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (error) *error = "Cannot connect to " + where + ": " + ErrorText(last_error);
  return nullptr;
}

bool TSocketConnection::Connected() const {
  // Once the connection is marked closed, no poll is made.
  if (!open_.load(std::memory_order_relaxed)) return false;
  pollfd p{fd_, POLLIN, 0};
  // Nothing pending counts as connected, and so does a failed poll.
  if (::poll(&p, 1, 0) <= 0) return true;
  if (p.revents & (POLLERR | POLLNVAL)) {
    MarkClosed();
    return false;
  }
  if (p.revents & (POLLIN | POLLHUP)) {
    // Readable with nothing to read is the peer's close.
    char c;
    // MSG_PEEK leaves any byte for the next ReadExact, and MSG_DONTWAIT keeps the check from
    // blocking; a byte that can be read means the peer is still there.
    const ssize_t got = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && IsClosedError(errno))) {
      MarkClosed();
      return false;
    }
  }
  return true;
}

IoStatus TSocketConnection::Write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. A
    // partial send moves the pointer on and the loop sends the rest.
    const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (sent >= 0) {
      p += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (IsClosedError(errno)) {
      MarkClosed();
      return IoStatus::kClosed;
    }
    return IoStatus::kError;
  }
  return IoStatus::kOk;
}

bool TSocketConnection::WaitReadable(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A negative timeout waits without limit; a deadline already passed clamps to 0, a single
      // check that does not wait.
      wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    // A poll error also returns true, so the caller goes on to recv and sees the error there.
    return rc != 0;  // an error shows itself on the read that follows
  }
}

IoStatus TSocketConnection::ReadExact(void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    // With a deadline set, each recv first waits for data within the time still left, so the whole
    // read must end by the deadline, not each chunk.
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitReadable(static_cast<int>(left.count()))) return IoStatus::kTimeout;
    }
    const ssize_t got = ::recv(fd_, p, n, 0);
    if (got > 0) {
      p += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) {
      MarkClosed();
      return IoStatus::kClosed;
    }
    if (errno == EINTR) continue;
    // EAGAIN here comes from the SO_RCVTIMEO limit set by SetReadTimeout.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::kTimeout;
    if (IsClosedError(errno)) {
      MarkClosed();
      return IoStatus::kClosed;
    }
    return IoStatus::kError;
  }
  return IoStatus::kOk;
}

bool TSocketConnection::SetReadTimeout(int ms) {
  timeval tv{};
  // 0 or a negative value leaves the timeval zero, which SO_RCVTIMEO takes as no limit. Example:
  // 1500 ms gives 1 s and 500000 µs.
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool TSocketConnection::SetNoDelay(bool on) {
  const int flag = on ? 1 : 0;
  // TCP_NODELAY turns off Nagle's algorithm, so small writes go out at once.
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag) == 0;
}

void TSocketConnection::Shutdown() {
  // shutdown, unlike close, keeps the descriptor valid while another thread is in send or recv on
  // it; those calls then return. The descriptor is closed only by the destructor.
  MarkClosed();
  ::shutdown(fd_, SHUT_RDWR);
}

// ---------------------------------------------------------------- listener

TListenSocket::TListenSocket(int port) {
  // A throwing constructor runs no destructor, so fail closes the socket made so far itself.
  const auto fail = [&](const std::string& what, int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("Cannot listen on port " + std::to_string(port) + ": " + what +
                             (error != 0 ? ": " + ErrorText(error) : std::string()));
  };
  // Port 0 is accepted: the kernel picks a free port, and getsockname reads it back below.
  if (port < 0 || port > 65535) fail("not a port number", 0);

  // Dual stack first, so IPv6 and IPv4 clients both reach the service.
  fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = false;
  const int one = 1;
  if (fd_ >= 0) {
    const int zero = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bound = true;
    } else if (errno == EADDRINUSE || errno == EACCES) {
      fail("bind", errno);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (!bound) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket", errno);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind", errno);
  }
  if (::listen(fd_, SOMAXCONN) != 0) fail("listen", errno);

  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) fail("getsockname", errno);
  std::string ip;
  // port_ takes the port actually bound, so Port() reports the kernel's choice for port 0. The ip
  // text is discarded.
  DescribeAddress(local, ip, port_);

  // Non-blocking, so the drain read in Accept cannot block.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) fail("eventfd", errno);
}

TListenSocket::~TListenSocket() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::unique_ptr<TSocketConnection> TListenSocket::Accept(std::string* error) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int rc = ::poll(p, 2, -1);
  if (rc < 0) {
    if (errno != EINTR && error) *error = "poll: " + ErrorText(errno);
    return nullptr;
  }
  // A wake wins over a pending connection. One read resets the eventfd counter, so several Wake()
  // calls before it end only one Accept.
  if (p[1].revents & POLLIN) {
    uint64_t count = 0;
    while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  // Covers POLLERR or POLLHUP on the listening socket with no connection to take.
  if (!(p[0].revents & POLLIN)) return nullptr;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Out of descriptors or memory: give running connections a moment to
      // end instead of spinning on the same error.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Interrupted, transient and peer-aborted accepts return null and leave *error untouched.
    if (e != EINTR && e != EAGAIN && e != ECONNABORTED && error) *error = "accept: " + ErrorText(e);
    return nullptr;
  }
  return std::make_unique<TSocketConnection>(fd);
}

void TListenSocket::Close() {
  // poll ignores a negative descriptor, so after Close an Accept waits only for a wake.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TListenSocket::Wake() {
  const uint64_t one = 1;
  // Retries only on EINTR; any other write error is ignored.
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace ksl
