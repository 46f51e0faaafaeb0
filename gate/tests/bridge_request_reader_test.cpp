/*
 * Exercises read_request in the bridge form. That form takes JSON-RPC objects and positional
 * arrays of jsonrpc, id, method and optional params, and refuses lines it cannot read one way
 * only. It also checks that lines it refuses are still found by model_requests. Tool-call params
 * are rebuilt whole, while other requests' params stay as a view into the line. Block replies in
 * the JSON-RPC response form are matched byte for byte.
 */
#include <gtest/gtest.h>

#include "gate/model_reading.h"
#include "gate/block_reply.h"
#include "gate/request_reader.h"

namespace quor {
namespace {

TEST(BridgeRequestReader, ReadingRules) {
  // Each row gives a line, whether it must read, and then the method, the id as request_id_key
  // renders it and the tool expected when it does.
  const struct {
    std::string line;
    bool readable;
    std::string method, id_key, tool;
  } cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n", true, "tools/list", "1", ""},
      {"\t{\"method\":\"m\",\"jsonrpc\":\"1.0\",\"extra\":[1,2]} \r\n", true, "m", "null", ""},
      {R"(["2.0", 5, "tools/call", {"name": "x"}])", true, "tools/call", "5", "x"},
      {R"(["2.0", "7", "tools/list"])", true, "tools/list", "\"7\"", ""},
      {R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"tools/call","params":{"name":"t"}})", true, "tools/call",
       R"({"a":2,"b":1})", "t"},
      {R"({"jsonrpc":"2.0","id":null,"method":"x","id":2})", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"ok","name":"rm"}})", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":7})", false, "", "", ""},
      // Outside tools/call, repeated names are read as a generic reader does: the last counts.
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"a","name":"b"}})", true, "prompts/get", "1",
       "b"},
      {R"({"method":"tools/list"})", false, "", "", ""},
      {R"(["2.0", 1])", false, "", "", ""},
      {R"(["2.0", 1, "m", {}, 5])", false, "", "", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", false, "", "", ""},
      {"", false, "", "", ""},
      {"\n", false, "", "", ""},
      {"not json", false, "", "", ""},
      {"\"text\"", false, "", "", ""},
      // Parts only checked are held to the same rules as a whole read.
      {R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"\udc00"}})", true, "notifications/message",
       "null", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"data\":\"a\x01" "b\"}}", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":"m","params":[1e999]})", true, "m", "null", ""},
      {R"({"jsonrpc":"2.0","method":"m","params":1e)", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":"m","extra":{"a":1,},"params":{}})", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":"m","params":{},"params":{}})", false, "", "", ""},
      {R"({"jsonrpc":"2.0","method":"m","x":1,"x":2,"params":{"data":{"k":1,"k":2},"name":"n"}})", true, "m", "null",
       "n"},
      {R"({"params":{"name":"a","arguments":{}},"id":3,"method":"tools/call","jsonrpc":"2.0"})", true, "tools/call",
       "3", "a"},
      {R"(["2.0", 1, "tools/call", {"name":"x"}, 5])", false, "", "", ""},
      {R"([])", false, "", "", ""},
      {R"({})", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line, kBridgeRequestForm);
    // Refused here, unlike the shim form, is a line without a jsonrpc member. Also refused are a
    // repeated id or params, a repeated name inside tools/call, a method that is not a string, and
    // arrays of the wrong length or holding a response. Bad JSON in parts the gate only checks is
    // refused too, such as a raw control byte or a trailing comma.
    ASSERT_EQ(r.has_value(), c.readable) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->method, c.method) << c.line;
    // A missing id is passed on as a default Json, which keys as "null". Object ids key with
    // sorted members, so {"b":1,"a":2} gives {"a":2,"b":1}.
    EXPECT_EQ(request_id_key(r->id.value_or(Json())), c.id_key) << c.line;
    EXPECT_EQ(r->tool.value_or(""), c.tool) << c.line;
  }
}

TEST(BridgeRequestReader, UnreadableRequestsAreCaughtByTheScan) {
  // Each of these must never reach a server: unreadable, and the scan sees a method.
  for (const char* line : {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","method":"tools/list"})",
                           R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"rm"}}])",
                           R"({"method":"tools/list"})",
                           R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"ok","name":"rm"}})",
                           R"(["2.0",5,"tools/call",{"name":"ok","name":"rm"}])"}) {
    // Every line here is refused by read_request, yet model_requests still finds a request in it.
    // That pairing is what lets the gate see such a line and keep it from a server.
    EXPECT_FALSE(read_request(line, kBridgeRequestForm).has_value()) << line;
    EXPECT_FALSE(model_requests(line).empty()) << line;
  }
}

TEST(BridgeRequestReader, ToolCallsKeepTheirWholeParams) {
  auto call = read_request(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"p":[1, "\u00e9"]}}})",
      kBridgeRequestForm);
  ASSERT_TRUE(call.has_value());
  // request_params rebuilds the whole params of a tools/call, and capture_payload takes only its
  // arguments member.
  EXPECT_EQ(to_json(*request_params(*call)), "{\"name\":\"t\",\"arguments\":{\"p\":[1,\"\xC3\xA9\"]}}");
  EXPECT_EQ(capture_payload(*call), "{\"p\":[1,\"\xC3\xA9\"]}");
  auto bare = read_request(R"(["2.0", 2, "tools/call", [1, 2]])", kBridgeRequestForm);
  ASSERT_TRUE(bare.has_value());
  // When the params are an array, there is no arguments member, so capture_payload returns the
  // whole params.
  EXPECT_EQ(capture_payload(*bare), "[1,2]");
  // Other requests keep only the (last) name of a large params; the rest stays in the line.
  std::string big = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"name":"a","data":")" +
                    std::string(1 << 20, 'x') + R"(","name":"b"}})";
  auto note = read_request(big, kBridgeRequestForm);
  ASSERT_TRUE(note.has_value());
  // The megabyte string sits between two name members; for this notification the last name counts.
  EXPECT_EQ(note->tool, "b");
  // params_text points at the params' first byte inside big rather than holding a copy, so it is
  // only usable while big lives.
  EXPECT_EQ(note->params_text.data(), big.data() + big.find("{\"name\":\"a\""));
}

TEST(BridgeBlockReply, ExactBytes) {
  auto reply = [](const Json& id, std::string_view tool, std::string_view reason, std::string_view server) {
    // JsonRpcResponse form writes jsonrpc, id and error in that order instead of sorting them.
    return block_reply(id, block_message(tool, reason, server), BlockReplyForm::JsonRpcResponse);
  };
  EXPECT_EQ(reply(*parse_json(R"({"a":1})"), "x", "not in manifest", "files"),
            "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' not in "
            "manifest for 'files'\"}}\n");
  EXPECT_EQ(reply(Json("7"), "", "not in manifest", "files"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"7\",\"error\":{\"code\":-32600,\"message\":\"quor: tool '' not in "
            "manifest for 'files'\"}}\n");
  EXPECT_EQ(reply(Json(3), "a\"b\nc", "blocked by policy", "f"),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'a\\\"b\\nc' blocked "
            "by policy for 'f'\"}}\n");
}

TEST(BridgeCapturePayload, ArgumentsOrWholeParams) {
  // request_arguments returns the arguments member when it is present, the whole params when it is
  // not, and null when there are no params.
  EXPECT_EQ(to_json(request_arguments(*parse_json(R"({"name":"t","arguments":{"p":1}})"))), R"({"p":1})");
  EXPECT_EQ(to_json(request_arguments(*parse_json(R"({"name":"t"})"))), R"({"name":"t"})");
  EXPECT_EQ(to_json(request_arguments(std::nullopt)), "null");
}

}  // namespace
}  // namespace quor
