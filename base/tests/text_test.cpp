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

TEST(Utf8, PrintableTextShowsControlsAndBrokenBytesAsQuestionMarks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain caf\xC3\xA9 \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b\tc\nd\x1b[2Je\x7f", 13), "a?b?c?d?[2Je?"},
      // C1 controls as UTF-8 (U+0085, U+009B) and U+00A0 just past them.
      {"\xC2\x85\xC2\x9B" "1m\xC2\xA0", "??1m\xC2\xA0"},
      // A raw CSI byte, a cut-off sequence, an overlong NUL, a surrogate.
      {"\x9B" "31m", "?31m"},
      {"x\xE2\x82", "x?"},
      {"\xC0\x80", "??"},
      {"\xED\xA0\x80", "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.in;
}

// Another account's text must not turn round or hide what root prints.
TEST(Utf8, PrintableTextShowsBidiFormatIgnorableAndSeparatorCharactersAsQuestionMarks) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"right-to-left override", "note \u202Etxt.exe", "note ?txt.exe"},
      {"every bidi control", "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069",
       "????????????"},
      {"zero-width and invisible operators", "a\u200Bb\u200Cc\u200Dd\u2060\u2061\u2062\u2063\u2064e",
       "a?b?c?d?????e"},
      {"byte order mark and soft hyphen", "\uFEFFre\u00ADmove", "?re?move"},
      {"interlinear annotation", "\uFFF9x\uFFFAy\uFFFB", "?x?y?"},
      {"tags", "\U000E0001\U000E0020\U000E0041\U000E007F", "????"},
      {"other format characters", "\u0600\u06DD\u180E\U000110BD\U0001343F\U0001D173", "??????"},
      {"line and paragraph separators", "one\u2028two\u2029three", "one?two?three"},
      // Default-ignorable characters that are no format characters: fillers
      // that look like a letter of nothing, invisible marks, variation
      // selectors (an emoji's too), and the code points kept for more.
      {"fillers and invisible marks", "a\u115F\u1160\u3164\uFFA0b\u034F\u17B4\u17B5c", "a????b???c"},
      {"variation selectors", "\u180B\u180C\u180D\u180F\uFE00\U000E0100\U000E01EF\u2764\uFE0F",
       "???????\u2764?"},
      {"kept for default-ignorables", "\u2065\uFFF0\uFFF8\U000E0000\U000E0002\U000E0080\U000E01F0\U000E0FFF",
       "????????"},
      // Their neighbours are ordinary text, the Braille blank among them.
      {"neighbours stay",
       "\u00AC\u00AE\u034E\u0350\u115E\u1161\u17B3\u17B6\u180A\u1810\u200A\u2010\u2027\u202F\u2070\u2800"
       "\u3163\u3165\uFDFF\uFE10\uFEFC\uFF9F\uFFA1\uFFEF\uFFFC\U000DFFFF\U000E1000",
       "\u00AC\u00AE\u034E\u0350\u115E\u1161\u17B3\u17B6\u180A\u1810\u200A\u2010\u2027\u202F\u2070\u2800"
       "\u3163\u3165\uFDFF\uFE10\uFEFC\uFF9F\uFFA1\uFFEF\uFFFC\U000DFFFF\U000E1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.name;
}

TEST(Utf8, ValidPrefixStopsWhereASequenceFails) {
  // ASCII is skipped a block at a time: each kind of sequence at every place.
  const struct {
    std::string seq;
    size_t valid;  // how much of it is a valid prefix
  } cases[] = {
      {"\xC3\xA9", 2}, {"\xF0\x9F\x98\x80", 4}, {"\xFF", 0}, {"\xE2\x82", 0}, {"\xED\xA0\x80", 0}, {"\x80", 0},
  };
  for (const auto& c : cases) {
    for (size_t at = 0; at < 70; ++at) {
      std::string text = std::string(at, 'a') + c.seq + std::string(70 - at, 'b');
      size_t expected = c.valid == c.seq.size() ? text.size() : at;
      EXPECT_EQ(valid_utf8_prefix(text), expected) << c.seq.size() << " at " << at;
      EXPECT_EQ(is_valid_utf8(text), expected == text.size()) << c.seq.size() << " at " << at;
      // Cut off at the end: the prefix stops before the sequence.
      std::string cut = std::string(at, 'a') + c.seq.substr(0, c.seq.size() - 1);
      if (c.seq.size() > 1) {
        EXPECT_EQ(valid_utf8_prefix(cut), at) << "cut " << c.seq.size() << " at " << at;
      }
    }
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
