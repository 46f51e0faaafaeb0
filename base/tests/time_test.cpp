/*
 * Checks the UTC text conversions: format_rfc3339 and format_date_time against fixed second
 * counts, and parse_rfc3339 against accepted and rejected strings, comparing each parsed result as
 * seconds and nanos. Each table row pairs one input with its expected result, so a new case is one
 * more row.
 */
#include <gtest/gtest.h>

#include "base/time.h"

namespace quor {
namespace {

TEST(TimeText, FractionDigitsFollowPrecision) {
  const int64_t s = 1700000000;  // 2023-11-14T22:13:20Z
  const struct {
    uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2023-11-14T22:13:20+00:00"},
      {5000000, "2023-11-14T22:13:20.005+00:00"},
      {120000, "2023-11-14T22:13:20.000120+00:00"},
      {5, "2023-11-14T22:13:20.000000005+00:00"},
      {999999999, "2023-11-14T22:13:20.999999999+00:00"},
  };
  // Each nanos value picks the fraction width: 5000000 is whole milliseconds and prints as three
  // digits, 120000 as six, and 5 as nine. The streamed nanos names a failing row.
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339({s, c.nanos}), c.text) << c.nanos;
  EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00+00:00");
  // One second before the epoch lands on the previous day at 23:59:59, which depends on the floor
  // division in to_civil.
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
  // Years of other widths are written as "%04lld" writes them.
  EXPECT_EQ(format_rfc3339({-62135596800, 1000}), "0001-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(format_rfc3339({253402300799, 0}), "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(format_rfc3339({253402300800, 0}), "10000-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({-62198755200, 0}), "-001-01-01T00:00:00+00:00");
  EXPECT_EQ(format_date_time({1700000000, 0}, ' '), "2023-11-14 22:13:20");
}

TEST(TimeText, ParsesOffsetsIntoUtc) {
  const struct {
    const char* text;
    bool ok;
    int64_t seconds;
    uint32_t nanos;
  } cases[] = {
      {"2023-11-14T22:13:20Z", true, 1700000000, 0},
      {"2023-11-14T23:13:20+01:00", true, 1700000000, 0},
      {"2023-11-14T17:43:20.5-04:30", true, 1700000000, 500000000},
      {"9999-12-31T23:59:59Z", true, 253402300799, 0},
      {"2020-02-29T00:00:00.123456789+00:00", true, 1582934400, 123456789},
      {"2021-02-29T00:00:00Z", false, 0, 0},
      {"2023-11-14 22:13:20Z", false, 0, 0},
      {"2023-11-14T22:13:20", false, 0, 0},
      {"2023-11-14T22:13:20.Z", false, 0, 0},
      {"2023-11-14T24:00:00Z", false, 0, 0},
      {"2023-11-14T22:13:20Zjunk", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // ASSERT stops the test on a mismatch, so the dereferences below never touch an empty result.
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t->seconds, c.seconds) << c.text;
      EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
  }
}

}  // namespace
}  // namespace quor
