/*
 * Tests read_request in the shim form, the strict reader the gate forwards by. It takes a single
 * object or a positional array of id, method and params, and accepts responses, a lone id and
 * empty containers. It keeps params as a view of the line's text and reads only a call's tool name
 * from it. Yet it still checks the whole line: white space, UTF-8, raw control characters, nesting
 * depth and repeats of the members the gate reads. A separate flag, unjudgeable, marks readable
 * requests whose method or names different readers may read apart.
 */
#include "gate/request_reader.h"

#include <gtest/gtest.h>

#include <string>


namespace quor {
namespace {

struct ReadCase {
  const char* name;
  std::string line;
  bool readable;
  std::string id;  // request_id_key, "" when absent
  std::string method;
  std::string tool;  // "" when absent
};

TEST(ReadRequest, Table) {
  // Only JSON's four white space characters are allowed around the value, so Unicode spaces and a
  // byte order mark make the line unreadable. A batch holding one response reads, but a batch
  // holding a request does not.
  const ReadCase cases[] = {
      {"object", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})", true, "1", "tools/call", "x"},
      {"crlf and spaces", " {\"id\":\"abc\",\"method\":\"m\"}\r\n", true, "\"abc\"", "m", ""},
      {"unicode white space", "\xe2\x80\x83{\"method\":\"m\"}\xc2\xa0\n", false, "", "", ""},
      {"JSON's white space", " \t\r{\"method\":\"m\"} \t\r\n", true, "", "m", ""},
      {"null id is absent", R"({"id":null,"method":"tools/call"})", true, "", "tools/call", ""},
      {"float id", R"({"id":1.0,"method":"m"})", true, "1.0", "m", ""},
      {"response from the agent", R"({"jsonrpc":"2.0","id":5,"result":{}})", true, "5", "", ""},
      {"positional", R"([1,"tools/call",{"name":"x"}])", true, "1", "tools/call", "x"},
      {"positional short", R"([7])", true, "7", "", ""},
      {"batch of one response", R"([{"id":1,"result":{}}])", true, "{\"id\":1,\"result\":{}}", "", ""},
      {"name not a string", R"({"id":1,"method":"tools/call","params":{"name":5}})", true, "1", "tools/call", ""},
      {"params not an object", R"({"id":1,"method":"tools/call","params":["x"]})", true, "1", "tools/call", ""},
      {"white space only", "   \n", false, "", "", ""},
      {"null", "null\n", false, "", "", ""},
      {"string", "\"tools/call\"\n", false, "", "", ""},
      {"not json", "hello\n", false, "", "", ""},
      {"method null", R"({"id":1,"method":null})", false, "", "", ""},
      {"method number", R"({"id":1,"method":3})", false, "", "", ""},
      {"four elements", R"([1,"m",{},2])", false, "", "", ""},
      {"trailing junk", R"({"method":"m"} x)", false, "", "", ""},
      {"two values", R"({"method":"m"}{"method":"n"})", false, "", "", ""},
      {"duplicate method", R"({"method":"ping","method":"tools/call"})", false, "", "", ""},
      {"duplicate id", R"({"id":1,"id":2,"method":"m"})", false, "", "", ""},
      {"duplicate name in params", R"({"id":1,"method":"tools/call","params":{"name":"a","name":"b"}})", false, "", "", ""},
      {"batch of one request", R"([{"id":1,"method":"tools/call","params":{"name":"x"}}])", false, "", "", ""},
      {"batch of two", R"([{"id":1,"method":"a"},{"id":2,"method":"b"}])", false, "", "", ""},
      {"lone surrogate", R"({"id":1,"method":"tools/call","params":{"name":"\ud800"}})", true, "1", "tools/call",
       "\xED\xA0\x80"},
      {"surrogate pair", R"({"id":1,"method":"tools/call","params":{"name":"\ud83d\ude00"}})", true, "1", "tools/call",
       "\xF0\x9F\x98\x80"},
      {"lone surrogates either way round", R"({"id":"\ude00\ud83d","method":"m"})", true, "\"\\ude00\\ud83d\"", "m", ""},
      {"NaN", R"({"id":NaN,"method":"tools/call"})", false, "", "", ""},
      {"byte order mark", "\xef\xbb\xbf{\"method\":\"m\"}", false, "", "", ""},
      // Parts the gate only checks are held to the same rules.
      {"params before method", R"({"params":{"arguments":{"a":[1,{}]},"name":"x"},"method":"tools/call","id":2})", true,
       "2", "tools/call", "x"},
      {"method inside object params", R"({"id":1,"method":"tools/call","params":{"name":"x","method":"y"}})", true, "1",
       "tools/call", "x"},
      // Names the gate does not read may repeat: the arguments are the server's.
      {"duplicate deep in params", R"({"id":1,"method":"m","params":{"data":{"a":1,"a":2}}})", true, "1", "m", ""},
      {"duplicate in another member", R"({"id":1,"method":"m","x":1,"x":[{"a":1,"a":2}]})", true, "1", "m", ""},
      {"lone surrogate in a notification", R"({"method":"notifications/message","params":{"data":"\udc00"}})", true,
       "", "notifications/message", ""},
      {"raw control character in params", "{\"method\":\"m\",\"params\":{\"data\":\"a\tb\"}}", false, "", "", ""},
      {"invalid UTF-8 in params", "{\"method\":\"m\",\"params\":{\"data\":\"a\xff" "b\"}}", false, "", "", ""},
      {"number out of range in params", R"({"method":"m","params":[1e999,-1e999]})", true, "", "m", ""},
      {"number out of range as the id", R"({"id":1e400,"method":"m"})", true, "null", "m", ""},
      {"trailing comma in params", R"({"method":"m","params":{"name":"x",}})", false, "", "", ""},
      {"duplicate params", R"({"method":"m","params":{},"params":{}})", false, "", "", ""},
      {"positional params naming a method", R"([1,"tools/call",{"name":"x","method":"y"}])", false, "", "", ""},
      {"positional method object", R"([1,{"method":"m"}])", false, "", "", ""},
      {"empty object", "{}", true, "", "", ""},
      {"empty array", "[]", true, "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line, kShimRequestForm);
    ASSERT_EQ(r.has_value(), c.readable) << c.name;
    if (!r) continue;
    // A null id counts as absent, a float id keys as written ("1.0"), and an id beyond double
    // range is present but keys as "null". Lone surrogates in an id string are escaped again in
    // its key.
    EXPECT_EQ(r->id ? request_id_key(*r->id) : "", c.id) << c.name;
    EXPECT_EQ(r->method, c.method) << c.name;
    // The tool comes from the rebuilt params. A name that is not a string, or params that are not
    // an object, give no tool rather than a refusal. A lone surrogate in the name comes back as
    // its three-byte encoding.
    EXPECT_EQ(request_tool_name(request_params(*r)).value_or(""), c.tool) << c.name;
  }
}

TEST(ReadRequest, KeepsParamsAsTextAndReadsOnlyTheName) {
  const struct {
    std::string line;
    std::string params_text;  // "" when absent
    std::string tool;
  } cases[] = {
      {R"({"id":1,"method":"tools/call","params": {"name":"x", "arguments":{"a":[1, 2]}} })",
       R"({"name":"x", "arguments":{"a":[1, 2]}})", "x"},
      {R"({"method":"tools/call","params":null})", "", ""},
      {R"({"method":"tools/call","params":"text"})", R"("text")", ""},
      {R"([7, "tools/call", [1,2] ])", "[1,2]", ""},
      {R"([7, "tools/call", {"name":"\u0078"}])", R"({"name":"\u0078"})", "x"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line, kShimRequestForm);
    ASSERT_TRUE(r.has_value()) << c.line;
    // params_text holds the params' raw text, keeping spacing and escapes; a null params leaves it
    // empty, the same as no params.
    EXPECT_EQ(r->params_text, c.params_text) << c.line;
    EXPECT_EQ(r->tool.value_or(""), c.tool) << c.line;
    // The params built later are the ones the text holds.
    std::optional<Json> params;
    if (!c.params_text.empty()) params = *parse_json(c.params_text);
    // Parsing params_text must give the same value request_params builds, so the kept text and the
    // built params agree.
    EXPECT_EQ(request_params(*r), params) << c.line;
  }
  // A large value is checked but not kept.
  std::string big = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")" +
                    std::string(1 << 20, 'x') + "\"}}\n";
  auto r = read_request(big, kShimRequestForm);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "notifications/message");
  // The megabyte value is checked in place: params_text points into big instead of copying it.
  EXPECT_EQ(r->params_text.data(), big.data() + big.find("{\"data\""));
  // 100 bytes from the end falls inside the long string value. A raw control byte there makes the
  // line unreadable even though the value is never kept.
  big[big.size() - 100] = '\x01';
  EXPECT_FALSE(read_request(big, kShimRequestForm).has_value());
}

TEST(ReadRequest, NestingLimitCountsTheOuterValue) {
  // nested(n) wraps 1 in n-1 arrays inside the outer object, so the line has n nested containers:
  // 2048 reads and 2049 is refused.
  auto nested = [](int levels) {
    std::string inner = "1";
    for (int i = 1; i < levels; ++i) inner = "[" + inner + "]";
    return "{\"method\":\"m\",\"params\":" + inner + "}";
  };
  EXPECT_TRUE(read_request(nested(2048), kShimRequestForm).has_value());
  EXPECT_FALSE(read_request(nested(2049), kShimRequestForm).has_value());
}

// What readers read apart whatever else the line holds: a method with a
// control character or a lone surrogate, a call's tool name or a member name
// of the request or of a call's params with a lone surrogate.
TEST(ReadRequest, NamesReadersReadApart) {
  struct Case {
    std::string line;
    // unjudgeable marks a method holding a control character or lone surrogate, and the same in a
    // positional method. It also marks a tools/call name with a lone surrogate, and member names
    // with one at the top level or directly in a call's params. Names in other methods' params, in
    // a call's arguments and in the id do not count.
    bool unjudgeable;
  } cases[] = {
      {R"({"id":1,"method":"tools/call\u0000","params":{"name":"x"}})", true},
      {R"({"id":1,"method":"ping\t"})", true},
      {R"({"id":1,"method":"ping\u007f"})", true},
      {R"({"id":1,"method":"ping\ud800"})", true},
      {R"([1,"ping\u0000"])", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"x\udfff"}})", true},
      {R"({"id":1,"method":"prompts/get","params":{"name":"x\udfff"}})", false},
      {R"({"id":1,"method":"ping","x\ud800":1})", true},
      {R"({"id":1,"method":"tools/call","params":{"name":"x","a\ud800":1}})", true},
      {R"({"id":1,"method":"resources/read","params":{"a\ud800":1}})", false},
      {R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"a\ud800":"\u0000\ud800"}}})", false},
      {R"({"id":"\ud800","method":"tools/call","params":{"name":"x\u00e9"}})", false},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line, kShimRequestForm);
    ASSERT_TRUE(r.has_value()) << c.line;
    // Every line still reads; unjudgeable only flags it, and the line is not refused.
    EXPECT_EQ(r->unjudgeable, c.unjudgeable) << c.line;
  }
}

TEST(RequestArguments, Table) {
  struct Case {
    const char* params;  // nullptr: absent
    const char* arguments;
  } cases[] = {
      {nullptr, "null"},
      {R"({"name":"x","arguments":{"a":[1,2]}})", R"({"a":[1,2]})"},
      {R"({"name":"x","arguments":"text"})", R"("text")"},
      {R"({"name":"x"})", R"({"name":"x"})"},
      {R"([1,2])", R"([1,2])"},
      {R"(true)", R"(true)"},
  };
  for (const auto& c : cases) {
    std::optional<Json> params;
    if (c.params != nullptr) params = *parse_json(c.params);
    // When params has no arguments member, or is not an object at all, request_arguments returns
    // the params unchanged; absent params give null.
    EXPECT_EQ(to_json(request_arguments(params)), c.arguments) << (c.params ? c.params : "absent");
  }
}

}  // namespace
}  // namespace quor
