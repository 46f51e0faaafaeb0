#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// A point in UTC: seconds since the Unix epoch plus nanoseconds (0..999,999,999).
struct UtcTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;

  friend bool operator==(const UtcTime&, const UtcTime&) = default;
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// RFC 3339 in UTC with "T", a fraction of 0, 3, 6 or 9 digits (none for whole
// seconds, 3 for whole milliseconds, 6 for whole microseconds, else 9) and "+00:00".
std::string format_rfc3339(UtcTime t);

// Reads an RFC 3339 date-time with any offset ("Z", "+hh:mm", "-hh:mm") and
// 0 to 9 fraction digits; the result is in UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Civil date of a UTC time, for file names and the like.
struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
CivilTime to_civil(UtcTime t);

// "YYYY-MM-DD", `separator`, "HH:MM:SS", then the fraction as format_rfc3339
// writes it (none, 3, 6 or 9 digits); no zone.
std::string format_date_time(UtcTime t, char separator);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  UtcTime now() const override;
  static const SystemClock& instance();
};

// Monotonic milliseconds, for measuring latencies.
double monotonic_ms();

}  // namespace quor
