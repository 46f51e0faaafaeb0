/*
 * Tests the JSON reader and writer: the JSON test suite, errors with 1-based line and column, the
 * depth limit, duplicate keys, the wider reading of lone surrogates and overflowing numbers, and
 * the writer's float, escape and layout forms. skip_value must give the same outcome as
 * read_value, and find_json_member finds a top-level member only in a document that reads in full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace quor {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonReader, ConformanceSuite) {
  std::filesystem::path dir = std::filesystem::path(QUOR_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Files whose names start with 'y' must read and those with 'n' must fail; any other file is
    // left out here.
    if (name[0] != 'y' && name[0] != 'n') continue;
    ++seen;
    auto r = parse_json(read_file(entry.path()));
    if (name[0] == 'y') {
      EXPECT_TRUE(r.ok()) << name << ": " << r.error().to_string();
    } else {
      EXPECT_FALSE(r.ok()) << name;
    }
  }
  EXPECT_GT(seen, 0);
}

TEST(JsonReader, ErrorsCarryLineAndColumn) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\n2,,]", "expected value at line 2 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(JsonReader, DepthLimitAndDuplicates) {
  auto nested = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
  // 127 nested arrays read and 128 do not, so the default limit lies between them.
  EXPECT_TRUE(parse_json(nested(127)).ok());
  auto deep = parse_json(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");

  // Duplicates are kept by default; with reject_duplicate_keys they are found at any depth and the
  // message names the key.
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").ok());
  auto dup = parse_json(R"({"a":1,"b":{"c":1,"c":2}})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate member `c`");
  // Names are compared after escapes are resolved.
  EXPECT_FALSE(parse_json(R"({"a":1,"\u0061":2})", {.reject_duplicate_keys = true}).ok());
}

// Reads a whole document either way and gives the outcome as text.
std::string read_outcome(std::string_view text, JsonReadOptions options, bool skip) {
  JsonReader reader(text, options);
  if (skip) {
    if (auto r = reader.skip_value(); !r) return r.error().to_string();
  } else if (auto r = reader.read_value(); !r) {
    return r.error().to_string();
  }
  if (!reader.at_end()) return reader.peek_error("trailing characters").to_string();
  return "ok";
}

// Every error case above, plus raw bad UTF-8, a raw tab or newline in a string, 1e400, and 127 or
// 128 levels alone or inside an object, must give the same outcome text, position included, either
// way.
TEST(JsonReader, SkippingChecksExactlyWhatReadingChecks) {
  std::vector<std::string> texts = {
      "{\"a\":1,}", "[1,\n2,,]", "{\"a\" 1}", "\"ab", "[1] x", "\xEF\xBB\xBF{}", "\"\\ud800\"", "NaN",
      R"({"a":1,"b":{"c":1,"c":2}})", R"({"a":1,"\u0061":2})", R"({"a":[1e400]})", R"(["\ud800\u0041"])",
      "[\"a\xC3\"]", "[\"\xED\xA0\x80\"]", "{\"k\":\"\t\"}", "{\"k\":\"\n\"}", R"({"k":tru})", R"([-])",
      std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
  };
  std::filesystem::path dir = std::filesystem::path(QUOR_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  // Every suite file, the ones not starting with 'y' or 'n' too, since only agreement is checked.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) texts.push_back(read_file(entry.path()));
  for (const auto& text : texts) {
    for (bool dups : {false, true})
      for (bool wide : {false, true}) {
        // wide turns both wider readings on or off together, so each text is tried with four
        // option sets.
        JsonReadOptions options{.reject_duplicate_keys = dups, .lone_surrogates = wide, .infinite_numbers = wide};
        EXPECT_EQ(read_outcome(text, options, true), read_outcome(text, options, false)) << text;
      }
  }
}

TEST(JsonReader, StringRunsAtEveryOffset) {
  // Each kind of byte that ends a plain run, at every place within a word.
  const struct {
    std::string raw;      // inside the quotes
    std::string decoded;  // "" with an error
    const char* error;    // message, or nullptr
  } kinds[] = {
      {"\\n", "\n", nullptr},          {"\\u00e9", "\xC3\xA9", nullptr}, {"\xC3\xA9", "\xC3\xA9", nullptr},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", nullptr},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x7F", "\x7F", nullptr},        {"\xFF", "", "invalid unicode code point"},
      {"\xC3", "", "invalid unicode code point"},
  };
  // The run before the byte takes every length from 0 to 69 and the tail lengths near 8 and 16.
  // \x7F passes, as only bytes below 0x20 are control characters, while \xFF and a lead byte \xC3
  // followed by "b" or the quote fail.
  for (const auto& kind : kinds) {
    for (size_t before = 0; before < 70; ++before) {
      for (size_t after : {0, 1, 7, 8, 9, 17}) {
        std::string text = "\"" + std::string(before, 'a') + kind.raw + std::string(after, 'b') + "\"";
        auto r = parse_json(text);
        std::string where = kind.raw + " after " + std::to_string(before);
        if (kind.error == nullptr) {
          ASSERT_TRUE(r.ok()) << where << ": " << r.error().to_string();
          EXPECT_EQ(r->as_string(), std::string(before, 'a') + kind.decoded + std::string(after, 'b')) << where;
        } else {
          ASSERT_FALSE(r.ok()) << where;
          EXPECT_EQ(r.error().message, kind.error) << where;
          // The quote is column 1 and the 'a's columns 2 to before+1, so the bad byte is column
          // before+2: with before 0, the \x01 fails at column 2.
          EXPECT_EQ(r.error().column, before + 2) << where;
        }
      }
    }
  }
  // The closing quote itself, and a string cut short, at every offset.
  for (size_t n = 0; n < 70; ++n) {
    // Each length from 0 to 69 reads back whole when closed and gives the EOF error when not.
    std::string body(n, 'x');
    EXPECT_EQ(parse_json("\"" + body + "\"")->as_string(), body);
    auto cut = parse_json("\"" + body);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message, "EOF while parsing a string");
  }
}

// Only the top-level object's own members are searched, so an "id" inside "result" or in an array
// is missed. First and Last choose among duplicates, an escaped name matches after decoding, and
// anything failing later in the text, such as a lone surrogate, NaN or a second value, gives none
// even after "id" was read.
TEST(JsonReader, FindsOneMemberWithoutBuildingTheRest) {
  const struct {
    const char* text;
    JsonMemberPick pick;
    bool reject_duplicates;
    const char* found;  // compact JSON, or nullptr
  } cases[] = {
      {R"({"id":1,"result":{"id":2}})", JsonMemberPick::First, false, "1"},
      {R"( {"result":"x","id":{"b":[1,2]}} )", JsonMemberPick::First, false, R"({"b":[1,2]})"},
      {R"({"id":1,"id":2})", JsonMemberPick::First, false, "1"},
      {R"({"id":1,"id":2})", JsonMemberPick::Last, false, "2"},
      {R"({"id":1,"id":2})", JsonMemberPick::First, true, nullptr},
      {R"({"id":1,"x":{"y":1,"y":2}})", JsonMemberPick::First, true, nullptr},
      {R"({"\u0069d":3})", JsonMemberPick::First, false, "3"},
      {R"({"result":{"id":1}})", JsonMemberPick::First, false, nullptr},
      {R"({})", JsonMemberPick::First, false, nullptr},
      {R"([{"id":1}])", JsonMemberPick::First, false, nullptr},
      {R"({"id":1,"result":"\ud800"})", JsonMemberPick::First, false, nullptr},
      {R"({"id":1,"result":NaN})", JsonMemberPick::First, false, nullptr},
      {R"({"id":1,})", JsonMemberPick::First, false, nullptr},
      {R"({"id":1} {})", JsonMemberPick::First, false, nullptr},
      {R"({"id":1)", JsonMemberPick::First, false, nullptr},
      {"", JsonMemberPick::First, false, nullptr},
  };
  for (const auto& c : cases) {
    auto found = find_json_member(c.text, "id", c.pick, {.reject_duplicate_keys = c.reject_duplicates});
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.text;
    } else {
      ASSERT_TRUE(found.has_value()) << c.text;
      EXPECT_EQ(to_json(*found), c.found) << c.text;
    }
  }
  // The object is one level, so 127 arrays inside it make 128 and fail the default limit while 126
  // pass.
  std::string deep = "{\"id\":1,\"r\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(find_json_member(deep, "id", JsonMemberPick::First).has_value());
  deep = "{\"id\":1,\"r\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(find_json_member(deep, "id", JsonMemberPick::First).has_value());
}

// A number with no fraction or exponent is UInt when it fits 64 unsigned bits and Int when
// negative and it fits 64 signed bits; 2^64 and anything with "." or "e" become Float, even 12.0.
TEST(JsonReader, KeepsIntegersApartFromFloats) {
  const struct {
    const char* text;
    Json::Type type;
  } cases[] = {
      {"0", Json::Type::UInt},
      {"18446744073709551615", Json::Type::UInt},
      {"-1", Json::Type::Int},
      {"-9223372036854775808", Json::Type::Int},
      {"18446744073709551616", Json::Type::Float},
      {"12.0", Json::Type::Float},
      {"1e2", Json::Type::Float},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  // An exponent past a double's range fails by default, while one too small rounds to 0.0.
  EXPECT_FALSE(parse_json("1e400").ok());
  EXPECT_EQ(parse_json("1e-400")->as_double(), 0.0);
}

TEST(JsonReader, WhatTheWiderReadingReads) {
  JsonReadOptions wide{.lone_surrogates = true, .infinite_numbers = true};
  // A lone surrogate reads as generalized UTF-8 and is written back as it came.
  for (std::string text : {R"("ab\ud83d")", R"("\udc00\ud800x")", R"("\ud800A")", R"(["\udfff",{"\udbff":1}])"}) {
    EXPECT_FALSE(parse_json(text).ok()) << text;
    auto r = parse_json(text, wide);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(to_json(*r), text);
  }
  EXPECT_EQ(parse_json(R"("\ud800")", wide)->as_string(), "\xED\xA0\x80");
  EXPECT_EQ(parse_json(R"("\ud83d\ude00")", wide)->as_string(), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(parse_json(R"("\ud800\u12")", wide).ok());
  EXPECT_FALSE(parse_json("\"\xED\xA0\x80\"", wide).ok());  // raw, it is no UTF-8
  // Numbers beyond a double are infinities.
  EXPECT_EQ(parse_json("1e400", wide)->as_double(), HUGE_VAL);
  EXPECT_EQ(parse_json("-1e400", wide)->as_double(), -HUGE_VAL);
  EXPECT_EQ(parse_json("1e-400", wide)->as_double(), 0.0);
}

// With max_depth SIZE_MAX, skip_value must get through a million nested arrays and stop at the
// very end.
TEST(JsonReader, SkipsAnyDepthWithoutRecursion) {
  std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  JsonReader reader(deep, {.max_depth = SIZE_MAX});
  EXPECT_TRUE(reader.skip_value().ok());
  EXPECT_TRUE(reader.at_end());
  // Index 1,000,000 is the first "]", so the text becomes a million "[" and then "{]", where the
  // "]" stands where a key must be.
  deep[deep.size() / 2] = '{';
  JsonReader broken(deep, {.max_depth = SIZE_MAX});
  EXPECT_EQ(broken.skip_value().error().message, "key must be a string");
}

TEST(JsonReader, NotesLineSeparatorsWhereAReaderWouldEndALine) {
  struct Case {
    std::string text;
    bool separator;
  } cases[] = {
      {"{\"a\":\"x\"}", false},
      {"{\"a\":\"\xE2\x80\xA8\"}", true},
      {"{\"a\":\"\xE2\x80\xA9\"}", true},
      {"{\"a\":\"\xC2\x85\"}", true},
      {"{\"a\xC2\x85\":1}", true},
      {"{\"a\":\"\\u2028\xE2\x80\xA7\xC2\xA0\"}", false},
      {"{\"a\":\r1}", true},
      {"{\"a\":\r\n1}", false},
      {"[1,\r\r\n2]", true},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    ASSERT_TRUE(reader.skip_value().ok()) << c.text;
    EXPECT_EQ(reader.saw_line_separator(), c.separator) << c.text;
  }
}

// Integral values keep ".0" up to 1e15 and switch to an exponent at 1e16; 1e-5 stays plain but
// 1.5e-7 does not; exponents have no "+" or leading zeros, and -0.0 keeps its sign.
TEST(JsonWriter, ShortestFloatForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},          {12.5, "12.5"},      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},        {1e-5, "0.00001"},   {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},        {0.1, "0.1"},        {123456.789, "123456.789"},
      {1.2345e20, "1.2345e20"}, {-2.5e-9, "-2.5e-9"}, {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.value;
  EXPECT_EQ(format_json_float(std::nan("")), "null");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\x7f", "\"\x7f\""},
      {"a/b", "\"a/b\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Members keep insertion order unless sort_keys is set; pretty output indents by two spaces, puts
// ": " after keys and leaves empty containers as {} and [].
TEST(JsonWriter, CompactPrettyAndSorted) {
  Json v = JsonObject{{"b", 1}, {"a", JsonArray{true, nullptr, "x"}}, {"c", JsonObject{}}, {"d", JsonArray{}}};
  EXPECT_EQ(to_json(v), R"({"b":1,"a":[true,null,"x"],"c":{},"d":[]})");
  EXPECT_EQ(to_json(v, {.sort_keys = true}), R"({"a":[true,null,"x"],"b":1,"c":{},"d":[]})");
  EXPECT_EQ(to_json(v, {.pretty = true, .sort_keys = true}),
            "{\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": []\n}");
  // Reading and writing again gives the same text.
  std::string text = R"({"k":[1,-2,3.5,"\u00e9\n"],"n":null})";
  EXPECT_EQ(to_json(*parse_json(text)), "{\"k\":[1,-2,3.5,\"\xC3\xA9\\n\"],\"n\":null}");
}

}  // namespace
}  // namespace quor
