/*
 * Converts between DateTime, a count of milliseconds from 1899-12-30 00:00, and civil dates, the
 * local clock, POSIX times and text. Two day-count helpers map proleptic Gregorian dates to and
 * from days since 1970-01-01, and kOriginDays shifts that count to the suite's origin. ToUnix,
 * ToStamp14 and Format all start from Decode(), which splits the millisecond count into parts.
 * Local time comes in only through LocalTimeOf and goes out only through LocalMkTime.
 */
#include "shared/datetime.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "shared/local_time.h"

namespace ksl {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the previous year.
  y -= m <= 2;
  // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year. March 1 gives 0. January uses m+9=10, so January 1 gives
  // (1530+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverts DaysFromCivil. It shifts the count to start in March of year 0, finds the era and the
// year within it, then the March-based month mp, and turns that back into a January-based month
// and year.
constexpr void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Days from 1970-01-01 back to the suite's origin, a negative number. Subtracting it makes
// 1899-12-30 day 0.
constexpr int64_t kOriginDays = DaysFromCivil(1899, 12, 30);

// Division rounding toward minus infinity: -7/2 gives -4, not -3, so times before the origin land
// on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

DateTime FromTm(const std::tm& tm, int ms) {
  return DateTime::FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                             ms);
}

// Precondition: text holds at least at+count bytes. FromStamp14 checks the length before each
// call.
bool ParseDigits(const std::string& text, size_t at, size_t count, int& out) {
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

DateTime DateTime::FromParts(const DateParts& p) {
  return FromParts(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second, int ms) {
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOriginDays;
  // Example: 1900-01-01 12:00 is day 2, so the result is 2*86,400,000 + 43,200,000 = 216,000,000.
  return DateTime(days * kMsPerDay + ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + ms);
}

DateTime DateTime::Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  LocalTimeOf(tv.tv_sec, tm);
  return FromTm(tm, static_cast<int>(tv.tv_usec / 1000));
}

DateTime DateTime::FromUnix(int64_t seconds) {
  std::tm tm{};
  LocalTimeOf(seconds, tm);
  return FromTm(tm, 0);
}

DateParts DateTime::Decode() const {
  DateParts p;
  // ms_ = -1 gives day -1 and rest 86,399,999, which is 1899-12-29 23:59:59.999. Rest always lies
  // in [0, kMsPerDay), so hour stays under 24.
  const int64_t days = FloorDiv(ms_, kMsPerDay);
  int64_t rest = ms_ - days * kMsPerDay;
  CivilFromDays(days + kOriginDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  p.second = static_cast<int>(rest % 60);
  rest /= 60;
  p.minute = static_cast<int>(rest % 60);
  p.hour = static_cast<int>(rest / 60);
  return p;
}

DateTime DateTime::DateOnly() const { return DateTime(FloorDiv(ms_, kMsPerDay) * kMsPerDay); }

int64_t DateTime::ToUnix() const {
  const DateParts p = Decode();
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 marks daylight saving as unknown, so the local conversion decides it.
  tm.tm_isdst = -1;
  return LocalMkTime(tm);
}

std::string DateTime::ToStamp14() const {
  const DateParts p = Decode();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

DateTime DateTime::FromStamp14(const std::string& text) {
  // Shorter text, empty included, gives the origin. A length from 9 to 13 keeps midnight and
  // ignores the extra bytes.
  if (text.size() < 8) return {};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ParseDigits(text, 0, 4, year) || !ParseDigits(text, 4, 2, month) || !ParseDigits(text, 6, 2, day)) {
    return {};
  }
  if (text.size() == 14 && (!ParseDigits(text, 8, 2, hour) || !ParseDigits(text, 10, 2, minute) ||
                            !ParseDigits(text, 12, 2, second))) {
    return {};
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return {};
  }
  return FromParts(year, month, day, hour, minute, second);
}

std::string DateTime::Format(const std::string& pattern) const {
  const DateParts p = Decode();
  std::string out;
  char buf[16];
  for (size_t i = 0; i < pattern.size();) {
    // Compares the pattern at i with the token. A pattern that ends before the token is complete
    // simply does not match.
    auto starts = [&](const char* token) {
      return pattern.compare(i, std::char_traits<char>::length(token), token) == 0;
    };
    // yyyy is tested before yy so the longer token wins, and other bytes are copied as they are:
    // "dd.mm.yyyy" on the origin gives "30.12.1899".
    if (starts("yyyy")) {
      std::snprintf(buf, sizeof buf, "%.4d", p.year), out += buf, i += 4;
    } else if (starts("yy")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.year % 100), out += buf, i += 2;
    } else if (starts("mm")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.month), out += buf, i += 2;
    } else if (starts("dd")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.day), out += buf, i += 2;
    } else if (starts("hh")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.hour), out += buf, i += 2;
    } else if (starts("nn")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.minute), out += buf, i += 2;
    } else if (starts("ss")) {
      std::snprintf(buf, sizeof buf, "%.2d", p.second), out += buf, i += 2;
    } else if (starts("zzz")) {
      std::snprintf(buf, sizeof buf, "%.3d", p.millisecond), out += buf, i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace ksl
