#include "types/unicode_lower.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(UnicodeLower, Mappings) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Claude.App /USR/bin", "claude.app /usr/bin"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                  // ÀÉ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ: two code points
      {"\xE2\x84\xAA" "elvin", "kelvin"},                        // KELVIN SIGN
      {"\xD0\x96", "\xD0\xB6"},                                  // Ж
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // Ā ā Ă: alternating block
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, four bytes
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // € has no case
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                        // invalid byte replaced
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quor
