// Progress of a long step on the terminal: bytes done of the total, the
// rate and the time left, redrawn on one line a few times a second. Prints
// nothing when standard error is not a terminal (logs, tests).
//
// Not thread safe: one step of one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ksl::admin {

class Progress {
 public:
  // `total` 0: unknown, only bytes and rate are shown.
  Progress(std::string what, int64_t total, bool on_terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Add(int64_t bytes);
  // Ends the line (also done by the destructor).
  void Done();

  // "1.5 GiB", "12.0 MiB", "512 B".
  static std::string Bytes(double bytes);
  // True when standard error is a terminal.
  static bool Terminal();

 private:
  void Draw(bool last);

  std::string what_;
  int64_t total_;
  bool shown_;
  bool done_ = false;
  int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace ksl::admin
