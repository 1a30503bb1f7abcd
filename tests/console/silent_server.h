// A database server that has stopped answering, for the time-out tests: a
// loopback port whose connections the kernel accepts but where nothing is
// ever read or sent, as with a server frozen by SIGSTOP.
#pragma once

#include <unistd.h>

#include <string>

#include "support/loopback.h"

namespace ksl::test {

class SilentServer {
 public:
  SilentServer() : fd_(testdb::ListenOnLoopback(port_)) {}
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "127.0.0.1:port", as a database host setting.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;  // before fd_: set while fd_ is made
  int fd_ = -1;
};

}  // namespace ksl::test
