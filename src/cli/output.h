// What the client prints for people: aligned tables, byte counts, dates, and
// a progress bar for transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/compress.h"
#include "shared/datetime.h"

namespace ksl::cli {

// Where a command writes. Borrowed streams; `err_is_terminal` decides
// whether progress bars are drawn.
struct Io {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;
  // Standard input (bodies given as "-", answers to questions); none: empty.
  std::istream* in = nullptr;
  bool in_is_terminal = false;
  // Where raw bytes go (a download to "-"), unfiltered; none: `out`.
  std::ostream* data = nullptr;
};

// Text from a service made safe for a terminal: UTF-8 (Latin-1 when it is
// not), every control character ("\x1b" included, and the C1 range) shown as
// "?", so that no stored text can move the cursor or rewrite the screen. With
// `multiline`, line feeds and tabs stay and carriage returns go.
std::string Printable(std::string_view bytes, bool multiline = false);
// The same without the conversion to UTF-8: for whole outputs, line feeds
// and tabs kept, carriage returns dropped.
std::string StripControls(std::string_view text);

// Rows of cells under a header line, each column as wide as its widest cell
// (counted in characters of the UTF-8 text); the last column is not padded.
// Cells are printed through Printable.
class Table {
 public:
  explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool Empty() const { return rows_.empty(); }
  void Print(std::ostream& out) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string FormatBytes(int64_t bytes);
// "2026-12-13 09:41:07", or "-" for the zero date.
std::string FormatDate(DateTime value);
// The same for JSON: the text, or empty for the zero date (written as null).
std::string JsonDate(DateTime value);

// One line of a progress bar: label, bar, percentage, bytes, rate and the
// time left ("name [#####-----]  50%  5.0 MiB/10.0 MiB  2.5 MiB/s  0:02 left").
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double seconds);

// Draws a progress bar on `err` for one transfer, redrawn at most ten times a
// second, and only once the transfer has run for half a second (so short
// transfers print nothing) and only when `enabled` (standard error is a
// terminal). Not thread safe.
class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is for tests; the steady clock by default.
  Progress(std::ostream& err, bool enabled, std::string label, Clock clock = {});
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // For SendFile and RecvFile; never cancels.
  ProgressFn Callback();
  // Ends the bar's line when one was drawn.
  void Finish();

 private:
  void Update(int64_t done, int64_t total);

  std::ostream& err_;
  const bool enabled_;
  const std::string label_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace ksl::cli
