/*
 * Checks how a raw HTTP answer is cut down to its body, and how a body is read into a
 * ProtectionStatus or into version info. Table cases give the input and either the expected record
 * or no value for a reading that must fail. The rules under test: the first blank line ends the
 * head, a CRLF blank line is searched before a bare LF one, Unicode white space is trimmed, and
 * bad UTF-8 is replaced. Objects are read by key and arrays by position, counts are strict,
 * duplicates fail, and nothing may follow the value.
 */
#include "tray/protection_status.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

struct BodyCase {
  const char* name;
  std::string answer;
  std::string body;
};

TEST(AnswerBody, CutAfterTheFirstBlankLineAndTrimmed) {
  // A CRLF blank line wins even when a bare LF LF comes earlier. An answer with no blank line
  // gives an empty body, not the whole text.
  const BodyCase cases[] = {
      {"crlf", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n {\"x\":1} \r\n", "{\"x\":1}"},
      {"first blank line only", "H\r\n\r\n{}\r\n\r\n[]", "{}\r\n\r\n[]"},
      {"lf alone", "HTTP/1.0 200 OK\nA: b\n\n{}\n", "{}"},
      {"crlf wins over an earlier lf lf", "H\n\nX\r\n\r\n{}", "{}"},
      {"no blank line", "HTTP/1.0 200 OK\r\n{}", ""},
      {"empty", "", ""},
      {"unicode white space trimmed", "H\r\n\r\n\xC2\xA0{}\xE2\x80\xA8", "{}"},
      {"invalid utf-8 becomes U+FFFD", "H\r\n\r\n\"a\xFF\"", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_body(c.answer), c.body) << c.name;
}

// Builds an expected status from the fields most cases set; every other field keeps its default.
ProtectionStatus status(std::string text, std::uint64_t total, std::uint64_t protected_, std::uint64_t blocked,
                        bool reachable = false) {
  ProtectionStatus s;
  s.status = std::move(text);
  s.tools_total = total;
  s.tools_protected = protected_;
  s.blocked_calls = blocked;
  s.reachable = reachable;
  return s;
}

struct StatusCase {
  const char* name;
  std::string body;
  std::optional<ProtectionStatus> expected;  // none: the reading fails
};

TEST(ReadProtectionStatus, Rules) {
  // Every field gets a distinct value, so a value read into the wrong field shows up. The same
  // record is expected from the keyed object and from the ten-element array, which fixes the
  // positional order.
  ProtectionStatus all;
  all.status = "ok";
  all.tools_total = 1;
  all.tools_protected = 2;
  all.local_protected = 3;
  all.remote_protected = 4;
  all.total_calls = 5;
  all.blocked_calls = 6;
  all.nonshim_total = 7;
  all.nonshim_tem_on = 8;
  all.reachable = true;
  // Key matching is case-sensitive, so Tools_Total is skipped like any unknown key, even a nested
  // or repeated one. Counts must be plain non-negative integers that fit 64 bits, so -1, 2.0, 1e2
  // and 2^64 fail. Null fails for each known field. An array may be shorter than ten values, with
  // the missing fields left at their defaults, but not longer.
  const StatusCase cases[] = {
      {"every field",
       R"({"status":"ok","tools_total":1,"tools_protected":2,"local_protected":3,"remote_protected":4,
           "total_calls":5,"blocked_calls":6,"nonshim_total":7,"nonshim_tem_on":8,"reachable":true})",
       all},
      {"empty object: defaults", "{}", ProtectionStatus{}},
      {"reachable is read as given", R"({"reachable":false,"tools_total":3})", status("", 3, 0, 0)},
      {"unknown keys skipped whatever their value", R"({"x":{"y":[1,null,{"z":-1.5}]},"Tools_Total":"no"})",
       ProtectionStatus{}},
      {"unknown key twice", R"({"x":1,"x":2})", ProtectionStatus{}},
      {"largest count", R"({"blocked_calls":18446744073709551615})", status("", 0, 0, UINT64_MAX)},
      {"pretty with blank lines inside", "{\n\n  \"status\": \"a\",\n\n  \"tools_total\": 2\n\n}",
       status("a", 2, 0, 0)},
      {"U+FFFD inside a string is text", "{\"status\":\"\xEF\xBF\xBD\"}", status("\xEF\xBF\xBD", 0, 0, 0)},
      {"positional array", R"(["s",4,3])", status("s", 4, 3, 0)},
      {"positional array, every field",
       R"(["ok",1,2,3,4,5,6,7,8,true])", all},
      {"empty array", "[]", ProtectionStatus{}},
      {"array with one value too many", R"(["ok",1,2,3,4,5,6,7,8,true,0])", std::nullopt},
      {"array with a wrong type", R"([1])", std::nullopt},
      {"duplicate field", R"({"tools_total":1,"tools_total":1})", std::nullopt},
      {"negative count", R"({"tools_total":-1})", std::nullopt},
      {"fraction", R"({"tools_total":2.0})", std::nullopt},
      {"exponent form", R"({"tools_total":1e2})", std::nullopt},
      {"count past 64 bits", R"({"tools_total":18446744073709551616})", std::nullopt},
      {"null count", R"({"tools_total":null})", std::nullopt},
      {"count as text", R"({"tools_total":"3"})", std::nullopt},
      {"null status", R"({"status":null})", std::nullopt},
      {"null reachable", R"({"reachable":null})", std::nullopt},
      {"reachable as number", R"({"reachable":1})", std::nullopt},
      {"text after the object", R"({} x)", std::nullopt},
      {"second object", R"({}{})", std::nullopt},
      {"not a record", R"("status")", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty body", "", std::nullopt},
      {"broken json", R"({"status":)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_protection_status(c.body);
    if (c.expected) {
      // ASSERT stops at the first unexpected failure and prints the reader's message, before got
      // is dereferenced.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.name;
    }
  }
}

TEST(ReadVersionInfo, Rules) {
  // Version info follows the same rules: out_of_date is read by key or from the first array slot,
  // and is false when absent. Other keys such as latest do not change it, while null, text, a
  // duplicate or trailing data fails.
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {R"({"out_of_date":true})", true},
      {R"({"out_of_date":false,"latest":"9.9"})", false},
      {"{}", false},
      {"[true]", true},
      {"[]", false},
      {"[true,1]", std::nullopt},
      {R"({"out_of_date":null})", std::nullopt},
      {R"({"out_of_date":"true"})", std::nullopt},
      {R"({"out_of_date":true,"out_of_date":true})", std::nullopt},
      {R"({"out_of_date":true} [])", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    auto got = read_version_info(body);
    if (expected) {
      ASSERT_TRUE(got.ok()) << body;
      EXPECT_EQ(got->out_of_date, *expected) << body;
    } else {
      EXPECT_FALSE(got.ok()) << body;
    }
  }
}

}  // namespace
}  // namespace quor
