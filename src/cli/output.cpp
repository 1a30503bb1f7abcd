/*
 * Turns service data into terminal text. Printable and StripControls replace control bytes with
 * "?", and Table measures cells in UTF-8 characters to pad its columns. FormatBytes, Duration and
 * ProgressLine build the one line of a progress bar. Progress does the drawing: the callback it
 * hands out calls Update, which throttles redraws and rewrites the line in place. Finish, also run
 * by the destructor, ends the line only if something was drawn.
 */
#include "cli/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/json.h"

namespace ksl::cli {
namespace {

// Characters, not bytes, so that names with accents line up.
size_t TextWidth(const std::string& utf8) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes) counts
  // as one.
  size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string Duration(double seconds) {
  // The time is rounded and clamped at zero before it is split: 3725 s gives "1:02:05", 125 s
  // gives "2:05", and a negative time gives "0:00".
  const auto total = static_cast<int64_t>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  }
  return text;
}

}  // namespace

namespace {

std::string Controls(std::string_view text, bool multiline) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (multiline && c == '\r') continue;
    const bool kept = multiline && (c == '\n' || c == '\t');
    // U+0080 to U+009F, the C1 controls, are two bytes in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // C0 controls, DEL and a C1 pair each become a single "?"; the pair's second byte is skipped
    // so it is not copied on its own.
    if (!kept && (c < 0x20 || c == 0x7F || c1)) {
      out += '?';
      if (c1) ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view bytes, bool multiline) { return Controls(ToUtf8(bytes), multiline); }

std::string StripControls(std::string_view text) { return Controls(text, true); }

void Table::Print(std::ostream& out) const {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows_.size() + 1);
  lines.push_back(headers_);
  for (const auto& row : rows_) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const std::string& cell : row) cells.push_back(Printable(cell));
    lines.push_back(std::move(cells));
  }
  // Widths are measured over the headers and the escaped cells alike; cells beyond the header
  // count are neither measured nor printed.
  std::vector<size_t> widths(headers_.size(), 0);
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], TextWidth(line[i]));
    }
  }
  for (const auto& line : lines) {
    std::string text;
    for (size_t i = 0; i < line.size() && i < widths.size(); ++i) {
      text += line[i];
      // Each cell is padded to its column width plus a two-space gap, and the last cell of a line
      // gets no padding. Spaces left by an empty final cell, or by a row longer than the header,
      // are trimmed below.
      if (i + 1 < line.size()) text += std::string(widths[i] - TextWidth(line[i]) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  }
}

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at TiB: 1536 gives "1.5 KiB", 1023 stays "1023 B", and sizes past 1024 TiB are still
  // shown in TiB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatDate(DateTime value) { return value.IsZero() ? "-" : value.Format("yyyy-mm-dd hh:nn:ss"); }

std::string JsonDate(DateTime value) { return value.IsZero() ? "" : value.Format("yyyy-mm-dd hh:nn:ss"); }

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, double seconds) {
  constexpr int kBarWidth = 24;
  // A zero or negative total shows a full bar. Example: 5 MiB of 10 MiB after 2 s gives 12 of 24
  // marks, " 50%", 2.5 MiB/s and "0:02 left".
  const double fraction =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 1.0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string line = label + " [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
  line += percent;
  line += "  " + FormatBytes(done) + "/" + FormatBytes(total);
  const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  line += "  " + FormatBytes(static_cast<int64_t>(rate)) + "/s";
  if (rate > 0.0 && done < total) {
    line += "  " + Duration(static_cast<double>(total - done) / rate) + " left";
  } else if (done >= total) {
    line += "  " + Duration(seconds) + " total";
  }
  return line;
}

Progress::Progress(std::ostream& err, bool enabled, std::string label, Clock clock)
    : err_(err),
      enabled_(enabled),
      label_(std::move(label)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      start_(clock_()) {}

Progress::~Progress() { Finish(); }

ProgressFn Progress::Callback() {
  if (!enabled_) return {};
  // The lambda keeps `this`, so the Progress must outlive every transfer given this callback; a
  // disabled bar hands out an empty function instead.
  return [this](bool& /*cancel*/, int64_t position, int64_t total) { Update(position, total); };
}

void Progress::Update(int64_t done, int64_t total) {
  const auto now = clock_();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const bool last = done >= total;
  // Nothing is drawn in the first half second. After that, non-final updates are drawn at most
  // every 100 ms, while the final one (done >= total) is always drawn.
  if (seconds < 0.5 && !drawn_) return;
  if (!last && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  drawn_ = true;
  // "\r" and clear-to-end redraw the one line in place.
  err_ << '\r' << ProgressLine(label_, done, total, seconds) << "\x1b[K" << std::flush;
}

void Progress::Finish() {
  if (!drawn_) return;
  err_ << '\n' << std::flush;
  // Cleared so that the destructor's call to Finish does not print a second newline.
  drawn_ = false;
}

}  // namespace ksl::cli
