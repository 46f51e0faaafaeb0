/*
 * Converts between UTC seconds since the Unix epoch and civil date-time text. to_civil splits the
 * seconds into a day count and a time of day, then turns the days into year, month and day.
 * format_date_time writes those fields digit by digit, and format_rfc3339 adds a zero offset.
 * parse_rfc3339 checks each field, turns the date back into days and subtracts the offset.
 * SystemClock reads the realtime clock and monotonic_ms reads the monotonic one.
 */
#include "base/time.h"

#include <cstdio>
#include <ctime>

namespace quor {

namespace {

// Howard Hinnant's days-from-civil and its inverse.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and any leap day end the shifted year; era is the
  // 400-year cycle of 146097 days, floored for negative years. Tracing year 1970, month 1, day 1
  // gives era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Undoes days_from_civil on the same March-based count; the final y += m <= 2 moves January and
  // February back into their calendar year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

}  // namespace

CivilTime to_civil(UtcTime t) {
  // Floor division keeps the remainder non-negative before the epoch: -1 gives days -1 and rem
  // 86399, which is 23:59:59.
  int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  int64_t rem = t.seconds - days * 86400;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Written digit by digit: the shim stamps every relayed request, and a
// formatted print cost more than the rest of the stamp.
std::string format_date_time(UtcTime t, char separator) {
  CivilTime c = to_civil(t);
  char buf[48];
  char* p = buf;
  auto put = [&p](uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  int64_t year = c.year;
  int year_width = 4;  // with the sign, as "%04lld" writes it
  if (year < 0) {
    *p++ = '-';
    year = -year;
    year_width = 3;
  }
  // Each digit past four widens the year, so 10000 prints in five digits.
  for (int64_t y = year; y >= 10000; y /= 10) ++year_width;
  put(static_cast<uint64_t>(year), year_width);
  *p++ = '-';
  put(c.month, 2);
  *p++ = '-';
  put(c.day, 2);
  *p++ = separator;
  put(c.hour, 2);
  *p++ = ':';
  put(c.minute, 2);
  *p++ = ':';
  put(c.second, 2);
  if (t.nanos != 0) {
    *p++ = '.';
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 5000000 ns is 5, written as 005,
    // and 120000 ns is 120, written as 000120.
    if (t.nanos % 1000000 == 0) {
      put(t.nanos / 1000000, 3);
    } else if (t.nanos % 1000 == 0) {
      put(t.nanos / 1000, 6);
    } else {
      put(t.nanos, 9);
    }
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::string format_rfc3339(UtcTime t) { return format_date_time(t, 'T') + "+00:00"; }

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t n, unsigned& v) {
    if (i + n > s.size()) return false;
    v = 0;
    for (size_t k = 0; k < n; ++k) {
      char ch = s[i + k];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    i += n;
    return true;
  };
  auto expect = [&](char a, char b = 0) {
    if (i >= s.size() || (s[i] != a && (b == 0 || s[i] != b))) return false;
    ++i;
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day) ||
      !expect('T', 't') || !digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
      !digits(2, second))
    return std::nullopt;
  // The day is checked against its month's length in that year, so a 29th of February passes only
  // in leap years; 60 is accepted as a second.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i, count = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped; the loop below scales the rest to nanoseconds,
      // so .5 becomes 500000000.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[i] - '0');
      ++count;
      ++i;
    }
    if (i == start) return std::nullopt;
    for (size_t k = count; k < 9; ++k) nanos *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    unsigned oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    // Local time minus the offset is UTC: 23:13:20 with +01:00 subtracts 3600 and gives 22:13:20.
    offset = sign * static_cast<int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A leap second reads as the last second of its minute.
  if (second == 60) second = 59;
  int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return UtcTime{secs, nanos};
}

UtcTime SystemClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

const SystemClock& SystemClock::instance() {
  // A function-local static is constructed once, even when first calls race, and lives until
  // program exit.
  static const SystemClock clock;
  return clock;
}

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace quor
