// Civil date and time as the suite stores it: no time zone, millisecond
// resolution, and 0 meaning "no date" (the origin 1899-12-30 00:00:00, the
// value an empty date field reads back as).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace ksl {

struct DateParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class DateTime {
 public:
  constexpr DateTime() = default;

  // Out-of-range parts are not normalised: callers pass valid civil dates.
  static DateTime FromParts(const DateParts& parts);
  static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                            int ms = 0);
  static DateTime FromMillis(int64_t ms_since_origin) { return DateTime(ms_since_origin); }
  // The current local time.
  static DateTime Now();
  // Local time of a POSIX time stamp.
  static DateTime FromUnix(int64_t seconds);

  DateParts Decode() const;
  int64_t Millis() const { return ms_; }
  bool IsZero() const { return ms_ == 0; }
  // Midnight of the same day.
  DateTime DateOnly() const;
  DateTime AddMillis(int64_t ms) const { return DateTime(ms_ + ms); }
  DateTime AddDays(int days) const { return DateTime(ms_ + int64_t{days} * 86'400'000); }
  // Interprets the civil time as local time.
  int64_t ToUnix() const;

  // "yyyymmddhhnnss": the form dates travel in field streams and SQL.
  std::string ToStamp14() const;
  // Reads the stamp form: empty gives the origin; year, month and day from the
  // first eight digits; the time of day only when the text is exactly 14 long.
  // Anything unreadable gives the origin.
  static DateTime FromStamp14(const std::string& text);
  // Formats with the tokens yyyy, yy, mm (month), dd, hh, nn, ss, zzz.
  std::string Format(const std::string& pattern) const;

  auto operator<=>(const DateTime&) const = default;

 private:
  explicit constexpr DateTime(int64_t ms) : ms_(ms) {}
  int64_t ms_ = 0;
};

}  // namespace ksl
