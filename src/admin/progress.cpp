/*
 * Shows a byte counter with its rate and remaining time on standard error, redrawn in place with a
 * carriage return. Add counts bytes and redraws at most every 250 ms. Done, also run by the
 * destructor, draws the final line once with the elapsed time. Nothing is drawn unless the object
 * was made for a terminal.
 */
#include "admin/progress.h"

#include <unistd.h>

#include <cstdio>

namespace ksl::admin {

Progress::Progress(std::string what, int64_t total, bool on_terminal)
    : what_(std::move(what)),
      total_(total),
      shown_(on_terminal),
      start_(std::chrono::steady_clock::now()),
      drawn_(start_) {}

Progress::~Progress() { Done(); }

bool Progress::Terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Progress::Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides by 1024 up to TiB, so 1536 gives "1.5 KiB", and values below 1024 print without
  // decimals as "B".
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

void Progress::Add(int64_t bytes) {
  bytes_ += bytes;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = now;
  Draw(false);
}

void Progress::Done() {
  if (done_) return;
  done_ = true;
  if (shown_) Draw(true);
}

void Progress::Draw(bool last) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
  std::string line = what_ + ": " + Bytes(static_cast<double>(bytes_));
  if (total_ > 0) line += " of " + Bytes(static_cast<double>(total_));
  line += ", " + Bytes(rate) + "/s";
  if (last) {
    char took[32];
    std::snprintf(took, sizeof took, ", %.1f s", seconds);
    line += took;
  } else if (total_ > 0 && rate > 0) {
    // The time left is the remaining bytes over the average rate since the start, cut to whole
    // seconds.
    line +=
        ", " + std::to_string(static_cast<int64_t>(static_cast<double>(total_ - bytes_) / rate)) + " s left";
  }
  // The line is padded to 78 columns so that a shorter line covers the rest of the one drawn
  // before it.
  std::fprintf(stderr, "\r%-78s%s", line.c_str(), last ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace ksl::admin
