#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/utf8.h"

namespace quor {
namespace {

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const struct {
    std::string in;
    std::string out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      // A truncated three-byte sequence is one maximal subpart.
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b", false},
      // An overlong lead byte and a lone continuation are one each.
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      // A surrogate encoded in UTF-8 is invalid byte by byte after the lead.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  x  ", "x"},
      {"\t\r\n\v\fx\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},     // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // ZERO WIDTH SPACE is not White_Space
      {"   ", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out);
}

TEST(Sha256, HexDigest) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256().update("a").update("bc").finish_hex(), sha256_hex("abc"));
}

}  // namespace
}  // namespace quor
