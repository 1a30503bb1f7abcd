// Small helpers for tests that drive real sockets on loopback: temporary
// folders, log reading, waiting, raw frames and child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/socket.h"
#include "shared/frame_format.h"
#include "shared/packet.h"
#include "shared/streamdata.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace ksl::test {

// Everything the log files in the folder hold.
inline std::string ReadLogs(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".log") all += ReadFileText(entry.path().string());
  }
  return all;
}

// The log line (without its CR LF) that holds the text; empty when none.
inline std::string LineWith(const std::string& logs, const std::string& text) {
  const size_t at = logs.find(text);
  if (at == std::string::npos) return {};
  const size_t start = logs.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  const size_t end = logs.find("\r\n", at);
  return logs.substr(begin, (end == std::string::npos ? logs.size() : end) - begin);
}

// How many log lines hold the text.
inline int CountLines(const std::string& logs, const std::string& text) {
  int count = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++count;
  return count;
}

// A raw loopback connection for hand-made bytes.
inline std::unique_ptr<SocketConnection> ConnectRaw(int port, int read_timeout_ms = 5000) {
  auto conn = SocketConnection::Connect("127.0.0.1", port, 2000);
  if (!conn) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  conn->SetReadTimeout(read_timeout_ms);
  return conn;
}

// Two connected stream sockets, each wrapped as a connection.
inline std::pair<std::unique_ptr<SocketConnection>, std::unique_ptr<SocketConnection>> SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  return {std::make_unique<SocketConnection>(fds[0]), std::make_unique<SocketConnection>(fds[1])};
}

// A frame header as bytes, with the fields given (magic and check may be
// wrong on purpose).
inline std::string RawHeader(int32_t magic, int64_t size, int32_t check, bool compressed) {
  FrameHeader header;
  header.magic = magic;
  header.size = size;
  header.check = check;
  header.packet = true;
  header.compressed = compressed;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(header, raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

// True when the peer has closed the connection within the time limit (a
// read returns end of file or a reset).
inline bool PeerCloses(SocketConnection& conn, int timeout_ms = 5000) {
  conn.SetReadTimeout(timeout_ms);
  char c;
  return conn.ReadExact(&c, 1) == IoStatus::kClosed;
}

// Receives one packet frame as bytes and reads its body by hand: the seven
// header fields, then the named "Param" block that every reply a service
// builds carries. The Result byte goes to *result; false when the frame
// cannot be had or the block is missing.
inline bool ReplyHasParamBlock(Transport& conn, uint8_t* result) {
  TStreamData body;
  if (RecvStreamFrame(conn, body.Stream()) != kIoOk) return false;
  body.Rewind();
  body.ReadWord();
  body.ReadWord();
  *result = body.ReadByte();
  body.ReadInteger();
  body.ReadCodedString();
  body.ReadInteger();
  body.ReadInteger();
  TStreamData params;
  return body.ReadStream("Param", params);
}

// A child process with its standard output captured.
struct ChildResult {
  int exit_code = -1;
  std::string out;
};

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {}) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Waits for the end (killing the child after the time limit) and returns
  // its exit code and output.
  ChildResult Wait(int timeout_ms = 10000) {
    ChildResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

}  // namespace ksl::test
