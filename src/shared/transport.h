// The byte transport under frames: a connected, blocking, ordered byte pipe.
// A socket connection and an in-memory pipe (tests) both implement it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ksl {

enum class IoStatus {
  kOk,
  kClosed,   // reset by the peer, socket closed, or closed gracefully
  kTimeout,  // the read time-out passed
  kError,    // any other error
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool Connected() const = 0;
  // Writes all n bytes or fails.
  virtual IoStatus Write(const void* data, size_t n) = 0;
  // Reads exactly n bytes, waiting at most the read time-out for each piece.
  virtual IoStatus ReadExact(void* out, size_t n) = 0;
};

// One end of an in-memory duplex pipe. Thread safe: one thread may write while
// another reads. Like a socket, an end stays connected after its peer closed
// until it reads past the last buffered byte; writes to a closed peer fail.
class PipeTransport final : public Transport {
 public:
  ~PipeTransport() override;
  bool Connected() const override;
  IoStatus Write(const void* data, size_t n) override;
  IoStatus ReadExact(void* out, size_t n) override;
  void Close();
  // Milliseconds; 0 waits without limit.
  void SetReadTimeout(int ms) { read_timeout_ms_ = ms; }

  // Makes two connected ends.
  static std::pair<std::unique_ptr<PipeTransport>, std::unique_ptr<PipeTransport>> MakePair();

 private:
  struct Channel {
    std::mutex mutex;  // guards data and closed
    std::condition_variable ready;
    std::deque<char> data;
    bool closed = false;
  };
  PipeTransport(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  std::shared_ptr<Channel> in_;
  std::shared_ptr<Channel> out_;
  std::atomic<bool> closed_{false};  // closed here, or the peer's end was read to its close
  int read_timeout_ms_ = 0;
};

}  // namespace ksl
