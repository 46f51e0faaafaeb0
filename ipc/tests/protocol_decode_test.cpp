/*
 * Pins the exact error text and the decoded values of decode_ipc_message. It reads one line
 * holding a message either as an object with a "type" member or as an array whose first element is
 * the tag. The parameterized suites feed malformed lines through the single ReportsExactText
 * check, grouped by where the failure arises: the tag, the top-level JSON, a field's value, or the
 * array form's length. Errors found while reading the JSON end with a 1-based line and column.
 * Errors raised while building a message from its members carry no position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ipc/protocol.h"

namespace quor {
namespace {

// Shared tail of every unknown-tag message: the rejected tag goes in front of it and the position
// goes after it.
const char* const kUnknown = "`, expected one of `register`, `audit`, `policy_request`, `status`";

// One malformed line and the complete error message expected for it.
struct ErrorCase {
  std::string line;
  std::string error;
};

class DecodeError : public testing::TestWithParam<ErrorCase> {};

// Asserting failure first means error() is read only on a failed result.
TEST_P(DecodeError, ReportsExactText) {
  auto decoded = decode_ipc_message(GetParam().line);
  ASSERT_FALSE(decoded.ok()) << GetParam().line;
  EXPECT_EQ(decoded.error().message(), GetParam().error) << GetParam().line;
}

// The column points at the last character of the offending token. In {"type":"bogus"} the tag's
// closing quote is the 15th character, and the eight letters of Register move it to 18. Tags match
// exactly and case-sensitively, trailing space included. A missing tag is reported at the closing
// bracket. A repeated "type" key is reported at its closing quote, which is column 23 in the first
// duplicate case.
INSTANTIATE_TEST_SUITE_P(
    Tag, DecodeError,
    testing::Values(
        ErrorCase{R"({"type":"bogus"})", std::string("unknown variant `bogus") + kUnknown + " at line 1 column 15"},
        ErrorCase{R"({"type":"Register"})", std::string("unknown variant `Register") + kUnknown + " at line 1 column 18"},
        ErrorCase{R"({"type":"REGISTER"})", std::string("unknown variant `REGISTER") + kUnknown + " at line 1 column 18"},
        ErrorCase{R"({"type":"status "})", std::string("unknown variant `status ") + kUnknown + " at line 1 column 17"},
        // Escapes are resolved before the comparison; the value is quoted back unescaped.
        ErrorCase{R"({"type":"a\tb"})", std::string("unknown variant `a\tb") + kUnknown + " at line 1 column 14"},
        // The tag is judged as soon as it is read, before the rest is looked at.
        ErrorCase{R"({"type":"nope", garbage)", std::string("unknown variant `nope") + kUnknown + " at line 1 column 14"},
        ErrorCase{R"(["nope","x"])", std::string("unknown variant `nope") + kUnknown + " at line 1 column 7"},
        ErrorCase{R"({"type":5})", "invalid type: integer `5`, expected a variant name at line 1 column 9"},
        ErrorCase{R"({"type":null})", "invalid type: null, expected a variant name at line 1 column 12"},
        ErrorCase{R"({"type":["status"]})", "invalid type: sequence, expected a variant name at line 1 column 18"},
        ErrorCase{R"([true])", "invalid type: boolean `true`, expected a variant name at line 1 column 5"},
        ErrorCase{R"({})", "missing field `type` at line 1 column 2"},
        ErrorCase{R"({"server_id":"s"})", "missing field `type` at line 1 column 17"},
        ErrorCase{R"([])", "missing field `type` at line 1 column 2"},
        ErrorCase{R"({"type":"status","type":"status"})", "duplicate field `type` at line 1 column 23"},
        ErrorCase{R"({"type":"status","x":1,"type":"audit"})", "duplicate field `type` at line 1 column 29"}));

// Rejections of the line as a whole: only an object or an array may start a message, and syntax
// faults are caught while reading. Empty input reports column 0 because no character was read. A
// value of the wrong kind is reported at its last character, so "-12" gives column 3. Text after a
// complete value, a second object included, fails at its first character that is not whitespace.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, DecodeError,
    testing::Values(
        ErrorCase{"5", "invalid type: integer `5`, expected an object or an array at line 1 column 1"},
        ErrorCase{"-12", "invalid type: integer `-12`, expected an object or an array at line 1 column 3"},
        ErrorCase{"1.5", "invalid type: floating point `1.5`, expected an object or an array at line 1 column 3"},
        ErrorCase{R"("status")", "invalid type: string \"status\", expected an object or an array at line 1 column 8"},
        ErrorCase{"null", "invalid type: null, expected an object or an array at line 1 column 4"},
        ErrorCase{"false", "invalid type: boolean `false`, expected an object or an array at line 1 column 5"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{R"({"type":"status",})", "trailing comma at line 1 column 18"},
        ErrorCase{R"({"type":"status")", "EOF while parsing an object at line 1 column 16"},
        ErrorCase{R"({"type":)", "EOF while parsing a value at line 1 column 8"},
        ErrorCase{R"({type:"status"})", "key must be a string at line 1 column 2"},
        ErrorCase{R"(["status",])", "trailing comma at line 1 column 11"},
        ErrorCase{R"(["status" 1])", "expected `,` or `]` at line 1 column 11"},
        ErrorCase{R"({"type":"status","x":NaN})", "expected value at line 1 column 22"},
        ErrorCase{"{\"type\":\"status\",\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
        ErrorCase{R"({"type":"status"} x)", "trailing characters at line 1 column 19"},
        ErrorCase{R"({"type":"status"}{})", "trailing characters at line 1 column 18"},
        ErrorCase{R"(["status"]])", "trailing characters at line 1 column 11"}));

// A member of the wrong type is reported by the JSON kind found and by what the field accepts. pid
// must be written as an integer that fits in 32 unsigned bits, so 12.0 and 1e2 are refused even
// though their values are whole. A name already seen counts as a duplicate even when its first
// value was null.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeError,
    testing::Values(
        ErrorCase{R"({"type":"register","server_id":"s","session":""})", "missing field `pid`"},
        // Required fields are looked for in declared order.
        ErrorCase{R"({"type":"register"})", "missing field `server_id`"},
        ErrorCase{R"({"type":"audit","server_id":"s","method":"m","gate":"g","verdict":"v"})", "missing field `timestamp`"},
        ErrorCase{R"({"type":"policy_request"})", "missing field `server_id`"},
        // A failure to build wins over trailing text.
        ErrorCase{R"({"type":"register"} trailing)", "missing field `server_id`"},
        ErrorCase{R"({"type":"audit","server_id":"s","method":"m","tool_name":null,"tool_name":"t","gate":"g","verdict":"v","timestamp":"t"})",
                  "duplicate field `tool_name`"},
        ErrorCase{R"({"type":"register","pid":1,"pid":1,"server_id":"s","session":""})", "duplicate field `pid`"},
        // The first failure in member order wins.
        ErrorCase{R"({"type":"register","pid":"1","pid":1})", "invalid type: string \"1\", expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"register","server_id":"s","pid":4294967296,"session":""})",
                  "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"register","server_id":"s","pid":-1,"session":""})",
                  "invalid value: integer `-1`, expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"register","server_id":"s","pid":12.0,"session":""})",
                  "invalid type: floating point `12.0`, expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"register","server_id":"s","pid":1e2,"session":""})",
                  "invalid type: floating point `100.0`, expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"register","server_id":"s","pid":null,"session":""})",
                  "invalid type: null, expected an integer from 0 to 4294967295"},
        ErrorCase{R"({"type":"policy_request","server_id":1})", "invalid type: integer `1`, expected a string"},
        ErrorCase{R"({"type":"policy_request","server_id":null})", "invalid type: null, expected a string"},
        ErrorCase{R"({"type":"audit","server_id":"s","method":"m","tool_name":7,"gate":"g","verdict":"v","timestamp":"t"})",
                  "invalid type: integer `7`, expected a string"},
        ErrorCase{R"({"type":"audit","server_id":"s","method":"m","gate":"g","verdict":"v","timestamp":"t","latency_ms":"3"})",
                  "invalid type: string \"3\", expected a number"},
        ErrorCase{R"({"type":"audit","server_id":{},"method":"m"})", "invalid type: map, expected a string"}));

// The array form lists fields by position after the tag, so the count must match the variant
// exactly: three for register, none for status, one for policy_request and seven for audit. The
// reported length leaves out the tag, so ["register"] reports 0.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, DecodeError,
    testing::Values(
        ErrorCase{R"(["register","s",7,"x","extra"])", "invalid length 4, expected 3 elements after the tag"},
        ErrorCase{R"(["register","s",7])", "invalid length 2, expected 3 elements after the tag"},
        ErrorCase{R"(["register"])", "invalid length 0, expected 3 elements after the tag"},
        ErrorCase{R"(["status",1])", "invalid length 1, expected 0 elements after the tag"},
        ErrorCase{R"(["policy_request"])", "invalid length 0, expected 1 element after the tag"},
        // Optional fields still need their position.
        ErrorCase{R"(["audit","s","m",null,"g","v","t"])", "invalid length 6, expected 7 elements after the tag"},
        // Elements convert in order before the count is judged.
        ErrorCase{R"(["register","s",-5,"x","extra"])",
                  "invalid value: integer `-5`, expected an integer from 0 to 4294967295"}));

// Every spelling below must decode to this one Register, with pid at the largest 32-bit value.
TEST(DecodeMessage, ObjectFormAnyMemberOrder) {
  IpcMessage expected = IpcMessage::Register{"srv", 4294967295u, "sess"};
  for (const char* line : {
           R"({"type":"register","server_id":"srv","pid":4294967295,"session":"sess"})",
           R"({"server_id":"srv","pid":4294967295,"session":"sess","type":"register"})",
           R"({"session":"sess","type":"register","pid":4294967295,"server_id":"srv"})",
           R"( { "type" : "register" , "server_id" : "srv" , "pid" : 4294967295 , "session" : "sess" } )",
           R"(["register","srv",4294967295,"sess"])",
           // Member names and the tag are compared after escapes are resolved.
           R"({"\u0074ype":"reg\u0069ster","server\u005fid":"srv","pid":4294967295,"session":"sess"})",
       }) {
    auto decoded = decode_ipc_message(line);
    // gtest evaluates the streamed text only on failure, so error() is read only when decoding
    // failed.
    ASSERT_TRUE(decoded.ok()) << line << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, expected) << line;
  }
}

// Members the chosen variant does not declare are skipped, whatever their type, nesting or
// repetition. status declares none, so server_id and pid are ignored. Names match
// case-sensitively, so Server_id is skipped too.
TEST(DecodeMessage, UnknownMembersAreIgnored) {
  auto status = decode_ipc_message(
      R"({"type":"status","server_id":5,"x":{"a":[1,2,{"b":null}]},"x":"again","pid":-1})");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(*status, IpcMessage(IpcMessage::StatusRequest{}));

  auto policy = decode_ipc_message(R"({"big":[[[[]]],{"k":"v"}],"server_id":"a","type":"policy_request","Server_id":1})");
  ASSERT_TRUE(policy.ok()) << policy.error().message();
  EXPECT_EQ(*policy, IpcMessage(IpcMessage::PolicyRequest{"a"}));

  // The array form of status needs nothing after the tag.
  EXPECT_EQ(*decode_ipc_message(R"(["status"])"), IpcMessage(IpcMessage::StatusRequest{}));
}

// Leaving out tool_name and latency_ms, or giving them as null, decodes to the same Audit with
// both empty.
TEST(DecodeMessage, AuditOptionalFields) {
  IpcMessage::Audit bare{"s", "tools/list", std::nullopt, "audit", "allowed", "2026-01-05T10:00:00+00:00",
                         std::nullopt};
  for (const char* line : {
           R"({"type":"audit","server_id":"s","method":"tools/list","gate":"audit","verdict":"allowed","timestamp":"2026-01-05T10:00:00+00:00"})",
           R"({"type":"audit","server_id":"s","method":"tools/list","tool_name":null,"gate":"audit","verdict":"allowed","timestamp":"2026-01-05T10:00:00+00:00","latency_ms":null})",
           R"(["audit","s","tools/list",null,"audit","allowed","2026-01-05T10:00:00+00:00",null])",
       }) {
    auto decoded = decode_ipc_message(line);
    ASSERT_TRUE(decoded.ok()) << line << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, IpcMessage(bare)) << line;
  }

  // When present, an integer latency reads back as a double.
  auto full = decode_ipc_message(
      R"({"type":"audit","server_id":"s","method":"tools/call","tool_name":"read","gate":"manifest","verdict":"blocked","timestamp":"t","latency_ms":3})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  const auto* audit = full->get_if<IpcMessage::Audit>();
  ASSERT_NE(audit, nullptr);
  EXPECT_EQ(audit->tool_name, std::optional<std::string>("read"));
  EXPECT_EQ(audit->latency_ms, std::optional<double>(3.0));

  // An empty tool name stays an empty string rather than becoming absent, and a negative latency
  // in exponent form is accepted.
  auto negative = decode_ipc_message(R"(["audit","s","m","","g","v","t",-1.5e-7])");
  ASSERT_TRUE(negative.ok()) << negative.error().message();
  EXPECT_EQ(negative->get_if<IpcMessage::Audit>()->tool_name, std::optional<std::string>(""));
  EXPECT_EQ(negative->get_if<IpcMessage::Audit>()->latency_ms, std::optional<double>(-1.5e-7));
}

// pid accepts exactly 0 through 4294967295.
TEST(DecodeMessage, PidBounds) {
  EXPECT_EQ(decode_ipc_message(R"(["register","s",0,""])")->get_if<IpcMessage::Register>()->pid, 0u);
  EXPECT_EQ(decode_ipc_message(R"(["register","s",4294967295,""])")->get_if<IpcMessage::Register>()->pid,
            4294967295u);
  // Beyond 64 bits the reader holds a float: rejected all the same.
  EXPECT_FALSE(decode_ipc_message(R"(["register","s",18446744073709551616,""])").ok());
}

// The whole line counts, the outer value included: 127 levels pass, 128 fail.
TEST(DecodeMessage, NestingLimit) {
  // Builds an object whose x member holds depth minus one nested arrays, so the whole line reaches
  // exactly depth levels.
  auto nested = [](size_t depth) {
    std::string inner = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    return R"({"type":"status","x":)" + inner + "}";
  };
  EXPECT_TRUE(decode_ipc_message(nested(127)).ok());
  auto too_deep = decode_ipc_message(nested(128));
  ASSERT_FALSE(too_deep.ok());
  // The prefix is 21 characters long, so the 127th '[', which opens level 128, sits at column 148.
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded at line 1 column 148");

  // The same limit applies to the array form. The outer array is level one, so the 127th inner '['
  // opens level 128 at column 10 + 127 = 137.
  std::string array_form = "[\"status\"," + std::string(127, '[') + std::string(128, ']');
  auto array_too_deep = decode_ipc_message(array_form);
  ASSERT_FALSE(array_too_deep.ok());
  EXPECT_EQ(array_too_deep.error().message(), "recursion limit exceeded at line 1 column 137");
}

}  // namespace
}  // namespace quor
