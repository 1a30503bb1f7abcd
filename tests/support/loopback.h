// A listening socket on the loopback address, for the tests' stand-ins of a
// server (proxies in front of the test database).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ksl::testdb {

// Listens on 127.0.0.1 at a port the kernel picks, written to `port`;
// returns the descriptor (close-on-exec). Throws when it cannot listen.
inline int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on the loopback address");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace ksl::testdb
