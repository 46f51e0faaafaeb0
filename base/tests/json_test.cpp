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
  EXPECT_TRUE(parse_json(nested(127)).ok());
  auto deep = parse_json(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");

  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").ok());
  auto dup = parse_json(R"({"a":1,"b":{"c":1,"c":2}})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate member `c`");
  // Names are compared after escapes are resolved.
  EXPECT_FALSE(parse_json(R"({"a":1,"\u0061":2})", {.reject_duplicate_keys = true}).ok());
}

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
  EXPECT_FALSE(parse_json("1e400").ok());
  EXPECT_EQ(parse_json("1e-400")->as_double(), 0.0);
}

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
