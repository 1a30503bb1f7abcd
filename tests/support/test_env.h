// What tests of every layer ask of their surroundings: a free loopback port,
// the folder of the suite's executables, and waiting for a condition.
// Header only, plain POSIX, so any test program can use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ksl::test {

// A loopback port nothing listens on at the moment of asking.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The folder of the suite's executables with a trailing "/" (set by the test
// registration in KSL_BIN_DIR); empty when unknown.
inline std::string BinDir() {
  const char* dir = std::getenv("KSL_BIN_DIR");
  if (dir == nullptr || *dir == '\0') return {};
  std::string path(dir);
  if (path.back() != '/') path += '/';
  return path;
}

inline bool HaveExecutable(std::string_view name) {
  return ::access((BinDir() + std::string(name)).c_str(), X_OK) == 0;
}

// Polls until the condition holds; false after the time limit.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ksl::test
