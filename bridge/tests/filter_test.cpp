/*
 * Tests the filter that stands between an agent and one MCP server. filter_client_message takes
 * one line from the agent and does one or more of these: forwards it to the server, answers it
 * with a JSON-RPC error on the agent's side, writes an audit row, and returns the allowed tool
 * calls that now await their answer, keyed by the id's text. Each check builds a fresh BridgeHome,
 * which may hold a policy or capture file, then a bridge from a manifest tool list, and records
 * both directions through a Sink. Later tests cover the bound on pending calls, argument capture
 * and failing writers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bridge/filter.h"
#include "bridge/line_handlers.h"
#include "bridge/tests/bridge_process.h"
#include "base/log.h"
#include "bridge/tests/bridge_fixture.h"
#include "gate/tests/smuggling_lines.h"

namespace quor {
namespace {

using testing::BridgeHome;

// Records every byte written in each direction so that tests can compare the exact output. The
// writers capture `this`, so a Sink must outlive the LineWriters it hands out. Each writer always
// reports success.
struct Sink {
  std::string server, agent;
  LineWriters writers() {
    return LineWriters{.to_agent =
                           [this](std::string_view s) -> Status {
                             agent += s;
                             return {};
                           },
                       .to_server = [this](std::string_view s) -> Status {
                         server += s;
                         return {};
                       }};
  }
};

TEST(BridgeFilter, LinesTable) {
  // The shared start of every denial row, with its keys in sorted order. Each case closes it with
  // its own tool and verdict.
  const std::string kDenied =
      R"({"action":"mcp_tool_denied","client":"Cursor","mcp_id":"files","method":"tools/call","session_id":"cursor-42",)";
  // The reply to a tools/call with id 1 whose params give no string name. It is shared by three
  // cases whose params are missing, nested or positional.
  const std::string kNoName =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool '' blocked as a call "
      "without a string name for 'files'\"}}\n";
  // One row of the table. An empty manifest_tools list puts no limit on tool names: the cases with
  // `{}` forward calls to "x" and "any", while a list such as {"read"} blocks "x".
  struct Case {
    std::vector<std::string> manifest_tools;
    std::string session_policy;
    std::string line;
    std::string to_server;  // "=" means the line itself
    std::string to_agent;
    std::string row;  // "" none
    // The one pending key expected back, which is the id exactly as written in JSON. An id of 7
    // gives "7" and an id of "7" gives "\"7\"", quotes included. Empty means nothing is pending.
    std::string pending_key;
  };
  // The cases run top to bottom with nothing shared between them. A batch holding one allowed call
  // is forwarded with that call pending. Repeated keys inside arguments still pass, but repeated
  // "method" or "name" keys are refused as unreadable. An answer followed by stray text yields a
  // -32600 error to the server for id 4 and a parse error to the agent.
  const Case cases[] = {
      // Not requests: byte for byte to the server, nothing audited.
      {{}, "", "\n", "=", "", "", ""},
      {{}, "", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n", "=", "", "", ""},
      {{}, "", "[{\"id\":1,\"result\":{}}]\n", "=", "", "", ""},
      {{}, "", "null\r\n", "=", "", "", ""},
      // Lines strict JSON cannot read: answered as a parse error, never forwarded.
      {{}, "", "garbage\r\n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused "
       "for 'files'\"}}\n",
       R"(firewall|warn|{"action":"mcp_request_refused","client":"Cursor","mcp_id":"files","method":"","reason":"unreadable line: expected value at line 1 column 1","session_id":"cursor-42","tool":"","verdict":"blocked"})",
       ""},
      {{}, "", "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused "
       "for 'files'\"}}\n",
       "", ""},
      // Unreadable requests never reach the server; they are answered when their id can be read.
      {{}, "", "{\"method\":\"tools/list\"}\n", "", "",
       R"(firewall|warn|{"action":"mcp_tool_denied","client":"Cursor","mcp_id":"files","method":"tools/list","session_id":"cursor-42","tool":"","verdict":"blocked"})",
       ""},
      {{}, "", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}]\n", "=", "", "",
       "1"},
      {{}, "", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":1,"a":2}}})", "=",
       "", "", "1"},
      {{}, "global_block = [\"x\"]\n", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x\u0000"}})",
       "",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x\\u0000' has a control "
       "character in its name for 'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"x\u0000","verdict":"blocked"})", ""},
      {{}, "", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"method\":\"tools/list\"}\n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool '' blocked as an unreadable "
       "request for 'files'\"}}\n",
       R"(firewall|warn|{"action":"mcp_tool_denied","client":"Cursor","mcp_id":"files","method":"tools/list","session_id":"cursor-42","tool":"","verdict":"blocked"})",
       ""},
      {{}, "", "[\"2.0\",3,\"tools/call\",{\"name\":\"x\",\"name\":\"y\"}]\n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'y' blocked as an unreadable "
       "request for 'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"y","verdict":"blocked"})", ""},
      // An answer of the agent held back: the server's request is answered.
      {{}, "", "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"x\":NaN}} \n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused "
       "for 'files'\"}}\n",
       "", ""},
      {{}, "", "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{}} x\n",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32600,\"message\":\"quor: the agent's answer was held back "
       "for 'files'\"}}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused for "
       "'files'\"}}\n",
       "", ""},
      {{}, "",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{},\"Method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n", "",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' blocked as an unreadable "
       "request for 'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"x","verdict":"blocked"})", ""},
      // A lone CR goes as a space: no reader sees the call inside the answer.
      {{}, "",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":\r{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":"
       "\"x\"}}\r}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\": {\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":"
       "\"x\"}} }\n",
       "", "", ""},
      // Other requests: a request row, then forwarded.
      {{}, "", "{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"tools/list\"}\n", "=", "",
       R"(skill_exec|info|{"action":"mcp_request","client":"Cursor","mcp_id":"files","method":"tools/list","session_id":"cursor-42","tool":null,"verdict":"allowed"})",
       ""},
      {{}, "", R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"p"}})", "=", "",
       R"(skill_exec|info|{"action":"mcp_request","client":"Cursor","mcp_id":"files","method":"prompts/get","session_id":"cursor-42","tool":"p","verdict":"allowed"})",
       ""},
      // Allowed calls: forwarded, remembered under the id's text.
      {{}, "", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"any"}})", "=", "", "", "7"},
      {{"read"}, "", R"({"jsonrpc":"2.0","id":"7","method":"tools/call","params":{"name":"read"}})", "=", "", "",
       "\"7\""},
      {{}, "", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"any"}})", "=", "", "", ""},
      // Blocked calls.
      {{"read"}, "", "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n",
       "",
       "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' not in manifest for "
       "'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"x","verdict":"blocked"})", ""},
      // A call that names no tool as a string, whatever the list and the policies.
      {{}, "", R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", "", kNoName,
       "firewall|warn|" + kDenied + R"("tool":"","verdict":"blocked"})", ""},
      {{}, "", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":[["x"]]}})", "", kNoName,
       "firewall|warn|" + kDenied + R"("tool":"","verdict":"blocked"})", ""},
      {{"x"}, "[sessions.cursor-42]\nmode = \"allow\"\ntools = [\"x\"]\n",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":["x",{}]})", "", kNoName,
       "firewall|warn|" + kDenied + R"("tool":"","verdict":"blocked"})", ""},
      {{}, "", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":true}})", "", "",
       "firewall|warn|" + kDenied + R"("tool":"","verdict":"blocked"})", ""},
      {{"read"}, "global_block = [\"*\"]\n", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read"}})",
       "",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'read' blocked by policy for "
       "'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"read","verdict":"blocked"})", ""},
      {{"read"}, "[sessions.cursor-42]\nmode = \"allow\"\ntools = []\n[clients.Cursor]\nmode = \"allow\"\ntools = [\"read\"]\n",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read"}})", "",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'read' not in this session's "
       "allow-list for 'files'\"}}\n",
       "firewall|warn|" + kDenied + R"("tool":"read","verdict":"blocked"})", ""},
      // No id, or a null id: no reply, still a row, never forwarded.
      {{"read"}, "", R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"x"}})", "", "",
       "firewall|warn|" + kDenied + R"("tool":"x","verdict":"blocked"})", ""},
  };
  // Each case gets its own home and bridge, so no audit row, policy or pending call leaks into the
  // next case.
  for (const auto& c : cases) {
    BridgeHome home;
    // The policy file is written only when a case gives one. Otherwise the bridge runs with no
    // policy file at all.
    if (!c.session_policy.empty()) home.write("session_policy.toml", c.session_policy);
    McpBridge b = testing::make_bridge(home, c.manifest_tools);
    Sink sink;
    // Blocking is not a failure: the result is ok in every case. Only a failing writer makes it
    // fail, as the last test shows.
    auto r = filter_client_message(b, sink.writers(), c.line);
    ASSERT_TRUE(r.ok()) << c.line;
    // Expands the "=" shorthand: the server must receive the input line byte for byte.
    EXPECT_EQ(sink.server, c.to_server == "=" ? c.line : c.to_server) << c.line;
    EXPECT_EQ(sink.agent, c.to_agent) << c.line;
    auto rows = testing::audit_rows(home);
    if (c.row.empty()) {
      // A case that names no row may still log one. Every parse-error reply (-32700) comes with
      // exactly one row, whose text goes unchecked here, as for the truncated line with id "a".
      EXPECT_EQ(rows.size(), c.to_agent.find("-32700") != std::string::npos ? 1u : 0u) << c.line;
    } else {
      ASSERT_EQ(rows.size(), 1u) << c.line;
      EXPECT_EQ(rows[0], c.row) << c.line;
    }
    // A single request can leave at most one pending call, so the list holds one entry or none.
    ASSERT_EQ(r->size(), c.pending_key.empty() ? 0u : 1u) << c.line;
    if (!r->empty()) {
      EXPECT_EQ(r->front().first, c.pending_key) << c.line;
    }
  }
}

// The batch mixes a notification, two tools/call requests and a tools/list. The first half expects
// the whole batch forwarded unchanged. The second half expects the whole batch held back once one
// of its calls is blocked.
TEST(BridgeFilter, ABatchPassesWholeOrIsHeldBackWhole) {
  const std::string batch =
      R"([{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}},)"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/list"},{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"y"}}])"
      "\n";
  {
    BridgeHome home;
    McpBridge b = testing::make_bridge(home, {});
    Sink sink;
    auto r = filter_client_message(b, sink.writers(), batch);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(sink.server, batch);
    EXPECT_EQ(sink.agent, "");
    // Only the two tools/call members are pending, in batch order. The notification and tools/list
    // give rows, not pending entries.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].first, "5");
    EXPECT_EQ((*r)[1].first, "7");
    EXPECT_EQ(testing::audit_rows(home).size(), 2u);  // the two other requests
  }
  BridgeHome home;
  // A manifest of {"y"} blocks the call to "x" with id 5, and that single block decides the fate
  // of the whole batch.
  McpBridge b = testing::make_bridge(home, {"y"});
  Sink sink;
  auto r = filter_client_message(b, sink.writers(), batch);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(sink.server, "");
  // The agent gets one JSON array in batch order. Only id 5 states its own reason, while ids 6 and
  // 7 are refused with their batch. The notification has no id, so it gets no entry.
  EXPECT_EQ(sink.agent,
            "[{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' not in manifest for "
            "'files'\"}},{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-32600,\"message\":\"quor: request refused "
            "with its batch, which holds a blocked call, for 'files'\"}},{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":"
            "-32600,\"message\":\"quor: request refused with its batch, which holds a blocked call, for 'files'\"}}]\n");
  auto rows = testing::audit_rows(home);
  // There is one row per batch member, notification included, in batch order. Row 3 still names
  // "y", even though its call would have passed on its own.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[0].find(R"("action":"mcp_request_refused")"), std::string::npos);
  EXPECT_NE(rows[0].find(R"("method":"notifications/x")"), std::string::npos);
  EXPECT_NE(rows[1].find(R"("action":"mcp_tool_denied")"), std::string::npos);
  EXPECT_NE(rows[3].find(R"("tool":"y")"), std::string::npos);
}

// The positional array form reads as a request to one reader and as a batch to another. The
// fixture's dangerous call sits where params would be, and the expected output shows it under id
// 2. Both readings must be refused, each id answered exactly once.
TEST(BridgeFilter, ARequestSomeReaderSeesIsBlockedAndEachIdAnsweredOnce) {
  BridgeHome home;
  home.write("session_policy.toml", "global_block = [\"danger\"]\n");
  McpBridge b = testing::make_bridge(home, {});
  Sink sink;
  // A batch reader runs the request where this form has its params.
  auto r = filter_client_message(b, sink.writers(), "[\"2.0\",1,\"ping\"," + testing::kDangerCall + "]\n");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(sink.server, "");
  // Two separate reply lines, not one array, with the ping refused under id 1 and the embedded
  // call under id 2.
  EXPECT_EQ(sink.agent,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"quor: tool '' blocked as an "
            "unreadable request for 'files'\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32600,\"message\":\"quor: tool 'danger' blocked as an "
            "unreadable request for 'files'\"}}\n");
  auto rows = testing::audit_rows(home);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("\"method\":\"ping\""), std::string::npos);
  EXPECT_NE(rows[1].find("\"tool\":\"danger\""), std::string::npos);
}

TEST(BridgeFilter, EverySmugglingShapeIsBlockedAndItsNeighboursPass) {
  // Each smuggling shape runs against a fresh home that blocks "danger" globally. Shapes the
  // bridge blocks must reach the server as nothing and leave at least one audit row.
  for (const auto& c : testing::smuggling_lines()) {
    BridgeHome home;
    home.write("session_policy.toml", "global_block = [\"danger\"]\n");
    McpBridge b = testing::make_bridge(home, {});
    Sink sink;
    // The shared table lines carry no newline, and the filter is fed whole lines.
    std::string line = c.line + "\n";
    ASSERT_TRUE(filter_client_message(b, sink.writers(), line).ok()) << c.name;
    if (c.blocked_by_bridge) {
      EXPECT_EQ(sink.server, "") << c.name;
      EXPECT_FALSE(testing::audit_rows(home).empty()) << c.name;
    } else {
      // forwarded() gives the bytes expected on the server side. These can differ from the input,
      // so c.line is not compared.
      EXPECT_EQ(sink.server, c.forwarded() + "\n") << c.name;
      EXPECT_EQ(sink.agent, "") << c.name;
    }
  }
}

TEST(BridgeLineHandlers, ACallForgottenForTheBoundIsNamedInAWarning) {
  BridgeHome home;
  McpBridge b = testing::make_bridge(home, {});
  // Two calls may await their answer at once, so the third call must push one out.
  PendingCalls pending(2);
  Sink sink;
  std::string log_path = home.quor("log.txt");
  // The log file is truncated so that the search below sees only this test's output.
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Logging goes to the file at info level, so the WARN line is written.
  init_logging(fd, *LogFilter::parse("info"), false);
  for (int id = 1; id <= 3; ++id) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"a"}})";
    ASSERT_TRUE(handle_agent_line(b, pending, sink.writers(), line + "\n").ok());
  }
  // Logging is pointed away from the descriptor before it is closed, so no later log write reaches
  // a closed or reused descriptor.
  init_logging(-1, *LogFilter::parse(""), false);
  ::close(fd);
  // The oldest call, id 1, is the one forgotten when id 3 arrives. The warning names the bridge's
  // target, the mcp id and that id.
  EXPECT_NE(testing::slurp(log_path).find(
                "WARN quor_mcp_bridge::proxy: pending call forgotten: too many calls await their answer mcp=files id=1"),
            std::string::npos)
      << testing::slurp(log_path);
  // The server answers all three ids, but allowed calls log their row only when their answer
  // arrives. Id 1 was forgotten, so only ids 2 and 3 yield rows, which is 2 in all.
  for (int id = 1; id <= 3; ++id)
    ASSERT_TRUE(handle_server_line(b, pending, sink.writers(), R"({"id":)" + std::to_string(id) + "}\n").ok());
  EXPECT_EQ(testing::audit_rows(home).size(), 2u);
}

TEST(BridgeFilter, CaptureFollowsTheSelection) {
  BridgeHome home;
  // Captures are turned on for the client "Cursor", the client this bridge runs as.
  home.write("capture.toml", "clients = [\"Cursor\"]\n");
  McpBridge b = testing::make_bridge(home, {"read"});
  Sink sink;
  // Allowed: the arguments ride with the pending call.
  auto allowed = filter_client_message(
      b, sink.writers(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{"p":"/x"}}})");
  ASSERT_TRUE(allowed.ok() && allowed->size() == 1);
  ASSERT_TRUE(allowed->front().second.captured_arguments.has_value());
  // For an allowed call only the "arguments" object is kept, as its exact JSON text, inside the
  // pending entry.
  EXPECT_EQ(*allowed->front().second.captured_arguments, R"({"p":"/x"})");
  // Blocked without "arguments": the whole params is captured under the row's hash.
  auto blocked = filter_client_message(b, sink.writers(), R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"rm"}})");
  ASSERT_TRUE(blocked.ok());
  auto captures = std::filesystem::directory_iterator(home.quor("capture"));
  int files = 0;
  for (const auto& f : captures) {
    ++files;
    EXPECT_EQ(f.path().extension(), ".bin");
  }
  // Exactly one .bin file exists. The blocked call wrote it, while the allowed call's arguments
  // stay in memory with its pending entry.
  EXPECT_EQ(files, 1);
}

TEST(BridgeFilter, WriteFailuresEndTheLoop) {
  BridgeHome home;
  McpBridge b = testing::make_bridge(home, {"read"});
  // Both directions fail, as when the other end has closed its pipe.
  auto broken_pipe = [](std::string_view) -> Status { return fail(Error("Broken pipe (os error 32)")); };
  LineWriters broken{.to_agent = broken_pipe, .to_server = broken_pipe};
  // tools/list goes to the server, so this failure comes from the server-side writer.
  auto to_server = filter_client_message(b, broken, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_FALSE(to_server.ok());
  // "x" is not in the manifest {"read"}, so this failure comes from writing the refusal to the
  // agent.
  auto to_agent = filter_client_message(b, broken, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})");
  ASSERT_FALSE(to_agent.ok());
  // A failed reply leaves no block row.
  auto rows = testing::audit_rows(home);
  // The tools/list row was written before its forward failed, which is why it is the only row
  // left.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 10), "skill_exec");
}

}  // namespace
}  // namespace quor
