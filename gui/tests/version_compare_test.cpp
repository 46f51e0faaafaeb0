#include "gui/version_compare.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(CompareVersions, FollowsTheRules) {
  const VersionCase cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"2", "1.9.9", 1},
      {"1.2.3-beta", "1.2.0", 0},   // a part that is not a number counts as 0
      {"1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", -1},
      {"1..2", "1.2", 0},           // empty parts are dropped
      {".1.", "1", 0},
      {"", "0.0.0", 0},
      {"", "0.0.1", -1},
      {"beta.1", "0.1", 0},         // a part that begins with a letter counts as 0
      {"v2", "1", -1},
      {"1.+5", "1.5", 0},           // a sign is allowed
      {"1.-1", "1", -1},
      {"1.-1", "1.-2", 1},
      {"1.+", "1.0", 0},            // a sign alone is no number
      {"1.-", "1", 0},
      {"1.+-1", "1", 0},
      {"1.007", "1.7", 0},
      {"1. 2", "1.2", -1},          // white space makes the part 0
      {"1.2 ", "1.2", -1},
      {"1.9223372036854775807", "1.9223372036854775806", 1},
      {"1.9223372036854775808", "1", 0},   // out of range counts as 0
      {"1.-9223372036854775808", "1.-9223372036854775807", -1},
      {"1.-9223372036854775809", "1", 0},
      {"0.0.1", "0.0.0", 1},        // against a missing running version
      {"0.0.-1", "0.0.0", -1},
      {"1.10.21", "1.10.21", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace quor
