/*
 * Drives handle_agent_line and handle_server_line through ShimFixture, which collects what goes to
 * the server and to the agent, the audit store's rows and the captures. The server id, client and
 * session are the fixture's, as the expected texts show. Policies and capture settings are written
 * as files in the fixture directory before a line is handled. A blocked request gets an error
 * reply for its id, a firewall row and a manifest report. An allowed call with an id is
 * remembered, and is reported, audited and captured only when its answer passes back. Lines that
 * JSON readers could read differently are blocked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "shim/line_handlers.h"
#include "shim/tests/shim_fixture.h"
#include "gate/tests/smuggling_lines.h"

namespace quor {
namespace {

// The audit log entry a case expects: method, tool, gate and verdict.
struct Report {
  std::string method;
  std::optional<std::string> tool;
  std::string gate;
  std::string verdict;
};

struct GateCase {
  const char* name;
  // An empty whitelist blocks nothing in these cases, while {"y"} blocks tool x as not in the
  // manifest.
  std::vector<std::string> whitelist;
  // Written as session_policy.toml only when not empty.
  std::string session_policy;
  std::string line;
  bool forwarded;
  std::string reply;                  // exact bytes to the agent, "" for none
  std::vector<std::string> rows;      // event types written
  std::optional<Report> report;       // the report made, if any
};

// The reply's keys come in sorted order, error, id, jsonrpc, and the reply echoes the request's
// id.
const std::string kBlockX =
    "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' not in manifest for 'github'\"},\"id\":1,"
    "\"jsonrpc\":\"2.0\"}\n";
// For a request that two readers see differently: code -32600, with the tool name and the id as
// the case gives them.
std::string unreadable_reply(const std::string& tool, const std::string& id) {
  return "{\"error\":{\"code\":-32600,\"message\":\"quor: tool '" + tool +
         "' blocked as an unreadable request for 'github'\"},\"id\":" + id + ",\"jsonrpc\":\"2.0\"}\n";
}
// Parse error code -32700; id is the JSON text to echo, null in most cases.
std::string refused_reply(const std::string& id) {
  return "{\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused for 'github'\"},\"id\":" + id +
         ",\"jsonrpc\":\"2.0\"}\n";
}
const Report kBlockedX{"tools/call", "x", "manifest", "blocked"};
const std::string kNoNameReply =
    "{\"error\":{\"code\":-32600,\"message\":\"quor: tool '' blocked as a call without a string name for "
    "'github'\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n";
const Report kBlockedNoName{"tools/call", std::nullopt, "manifest", "blocked"};
// A refused line has no method or tool.
const Report kRefused{"", std::nullopt, "manifest", "blocked"};

TEST(Gate, AgentLines) {
  // 2100 levels of brackets on each side take the call past the nesting limit; it is refused with
  // a null id.
  std::string deep = std::string(2100, '[') + R"({"id":1,"method":"tools/call","params":{"name":"x"}})" +
                     std::string(2100, ']') + "\n";
  // A blocked request without an id or with a null id gets no reply, but still a row and a report.
  // An allowed call with an id is not reported here; it waits for its answer. An allowed
  // notification, an agent's response and a ping are reported at once, while white space and null
  // pass with no report. A positional [1, method, params] is read as a call with id 1. Repeated
  // keys outside the arguments are blocked as unreadable, naming the last value; repeated keys
  // inside the arguments pass.
  const GateCase cases[] = {
      {"not in the whitelist", {"y"}, "", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})" "\n",
       false, kBlockX, {"firewall"}, kBlockedX},
      {"blocked without id", {"y"}, "", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})" "\n", false,
       "", {"firewall"}, kBlockedX},
      {"blocked with null id", {"y"}, "", R"({"id":null,"method":"tools/call","params":{"name":"x"}})" "\n", false, "",
       {"firewall"}, kBlockedX},
      {"session policy", {}, "[sessions.\"cursor-42\"]\nmode = \"block\"\ntools = [\"x\"]\n",
       R"({"id":"a","method":"tools/call","params":{"name":"x"}})" "\n", false,
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' blocked for this session by policy for "
       "'github'\"},\"id\":\"a\",\"jsonrpc\":\"2.0\"}\n",
       {"firewall"}, kBlockedX},
      {"global star beats the whitelist", {"x"}, "global_block = [\"*\"]\n",
       R"({"id":1,"method":"tools/call","params":{"name":"x"}})" "\n", false,
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' blocked by policy for 'github'\"},\"id\":1,"
       "\"jsonrpc\":\"2.0\"}\n",
       {"firewall"}, kBlockedX},
      // A call that names no tool as a string is blocked whatever the list
      // and the policies.
      {"no params", {}, "", R"({"id":1,"method":"tools/call"})" "\n", false, kNoNameReply, {"firewall"}, kBlockedNoName},
      {"a tool name in an array", {}, "", R"({"id":1,"method":"tools/call","params":{"name":["x"]}})" "\n", false,
       kNoNameReply, {"firewall"}, kBlockedNoName},
      {"a tool name in an array, listed and allowed", {"x"}, "[sessions.\"cursor-42\"]\nmode = \"allow\"\ntools = [\"x\"]\n",
       R"({"id":1,"method":"tools/call","params":{"name":["x"]}})" "\n", false, kNoNameReply, {"firewall"},
       kBlockedNoName},
      {"positional params", {}, "", R"({"id":1,"method":"tools/call","params":["x",{}]})" "\n", false, kNoNameReply,
       {"firewall"}, kBlockedNoName},
      {"a notification naming its tool by true", {}, "", R"({"method":"tools/call","params":{"name":true}})" "\n",
       false, "", {"firewall"}, kBlockedNoName},
      {"the empty string is a name", {}, "", R"({"method":"tools/call","params":{"name":""}})" "\n", true, "", {},
       Report{"tools/call", "", "audit", "allowed"}},
      {"allowed without id", {"x"}, "", R"({"method":"tools/call","params":{"name":"x"}})" "\n", true, "", {},
       Report{"tools/call", "x", "audit", "allowed"}},
      {"allowed with id waits for its answer", {}, "", R"({"id":1,"method":"tools/call","params":{"name":"x"}})" "\n",
       true, "", {}, std::nullopt},
      {"initialize", {"y"}, "", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n", true, "", {},
       Report{"initialize", std::nullopt, "audit", "allowed"}},
      {"notification", {}, "", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", true, "", {},
       Report{"notifications/initialized", std::nullopt, "audit", "allowed"}},
      {"response from the agent", {}, "", R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n", true, "", {},
       Report{"", std::nullopt, "audit", "allowed"}},
      {"white space", {"y"}, "", " \t\r\n", true, "", {}, std::nullopt},
      {"null", {"y"}, "", "null\n", true, "", {}, std::nullopt},
      {"batch of one response", {"y"}, "", R"([{"id":1,"result":{}}])" "\n", true, "", {},
       Report{"", std::nullopt, "audit", "allowed"}},
      {"crlf kept", {}, "", "{\"method\":\"ping\",\"id\":9}\r\n", true, "", {},
       Report{"ping", std::nullopt, "audit", "allowed"}},
      {"positional form", {"y"}, "", R"([1,"tools/call",{"name":"x"}])" "\n", false, kBlockX, {"firewall"}, kBlockedX},
      {"batch of one allowed call waits for its answer", {}, "",
       R"([{"id":1,"method":"tools/call","params":{"name":"x"}}])" "\n", true, "", {}, std::nullopt},
      {"repeated name", {"y"}, "", R"({"id":1,"method":"tools/call","params":{"name":"y","name":"x"}})" "\n", false,
       unreadable_reply("x", "1"), {"firewall"}, kBlockedX},
      {"repeated method", {}, "", R"({"id":2,"method":"ping","method":"tools/call","params":{"name":"x"}})" "\n", false,
       unreadable_reply("x", "2"), {"firewall"}, kBlockedX},
      {"repeated names in the arguments", {"x"}, "",
       R"({"method":"tools/call","params":{"name":"x","arguments":{"a":1,"a":2}}})" "\n", true, "", {},
       Report{"tools/call", "x", "audit", "allowed"}},
      {"a control character in the tool name", {}, "global_block = [\"x\"]\n",
       R"({"id":1,"method":"tools/call","params":{"name":"x\u0000"}})" "\n", false,
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x\\u0000' has a control character in its name for "
       "'github'\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n",
       {"firewall"}, Report{"tools/call", std::string("x\0", 2), "manifest", "blocked"}},
      // Lines strict JSON cannot read: answered as a parse error, with the id
      // only when no reader can read another.
      {"text", {}, "", "hello\n", false, refused_reply("null"), {"firewall"}, kRefused},
      {"the first half of a split request", {}, "", R"({"jsonrpc":"2.0","id":2,)" "\n", false, refused_reply("2"),
       {"firewall"}, kRefused},
      {"NaN", {}, "", R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"n":NaN}}})" "\n", false,
       refused_reply("null"), {"firewall"}, kRefused},
      {"lone surrogate in the id", {}, "", R"({"id":"\ud800","method":"tools/call","params":{"name":"x"}})" "\n", true,
       "", {}, std::nullopt},
      {"lone surrogate in the tool name", {}, "", R"({"id":"\ud800","method":"tools/call","params":{"name":"x\udc00"}})" "\n",
       false,
       "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x\\udc00' blocked as an unreadable request for "
       "'github'\"},\"id\":\"\\ud800\",\"jsonrpc\":\"2.0\"}\n",
       {"firewall"}, Report{"tools/call", "x\xED\xB0\x80", "manifest", "blocked"}},
      {"nesting past the limit", {}, "", deep, false, refused_reply("null"), {"firewall"}, kRefused},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so the pending calls, rows and log start empty.
    ShimFixture f;
    f.state->whitelist = c.whitelist;
    if (!c.session_policy.empty()) f.write_file("session_policy.toml", c.session_policy);
    // The handler succeeds for every case; blocking is an outcome, not an error.
    ASSERT_TRUE(handle_agent_line(*f.state, c.line, f.writers).ok()) << c.name;

    // A forwarded line must be byte-identical, crlf and all.
    EXPECT_EQ(f.to_server, c.forwarded ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(f.to_agent, c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply}) << c.name;
    std::vector<std::string> types;
    for (const auto& r : f.rows()) types.push_back(r.event_type);
    // Only event types are compared here; details are checked in the tests below.
    EXPECT_EQ(types, c.rows) << c.name;
    if (c.report) {
      // At most one report per case, the one just made.
      ASSERT_EQ(f.state->audit_log.recorded(), 1u) << c.name;
      const AuditLogEntry& e = f.state->audit_log.entries().back();
      EXPECT_EQ(e.method, c.report->method) << c.name;
      EXPECT_EQ(e.tool_name, c.report->tool) << c.name;
      EXPECT_EQ(e.gate, c.report->gate) << c.name;
      EXPECT_EQ(e.verdict, c.report->verdict) << c.name;
    } else {
      EXPECT_EQ(f.state->audit_log.recorded(), 0u) << c.name;
    }
  }
}

// With capture enabled for the client, the blocked call's arguments are stored under its row's
// hash, and the row has severity warn with its details in sorted keys.
TEST(Gate, BlockedRowDetailsAndCapture) {
  ShimFixture f;
  f.state->whitelist = {"y"};
  f.write_file("capture.toml", "clients = [\"Cursor\"]\n");
  std::string line = R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"path":"/etc/passwd"}}})" "\n";
  ASSERT_TRUE(handle_agent_line(*f.state, line, f.writers).ok());
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].severity, "warn");
  EXPECT_EQ(rows[0].details,
            R"({"action":"mcp_tool_denied","client":"Cursor","mcp_id":"github","method":"tools/call",)"
            R"("session_id":"cursor-42","tool":"x","verdict":"blocked"})");
  // capture_of looks up the stored arguments by the row's hash.
  EXPECT_EQ(f.capture_of(rows[0].hash), R"({"path":"/etc/passwd"})");
}

TEST(Gate, AnsweredCallIsReportedAuditedAndCapturedBeforeItPasses) {
  ShimFixture f;
  f.write_file("capture.toml", "sessions = [\"cursor-42\"]\n");
  // now_ms feeds state.clock_ms: the answer at 1012.5 gives latency 1012.5 − 1000 = 12.5 in the
  // row.
  f.now_ms = 1000;
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"id":"abc","method":"tools/call","params":{"name":"x","arguments":[1,2]}})" "\n", f.writers).ok());
  // Nothing is recorded when the call goes out; it only waits among the pending calls.
  EXPECT_EQ(f.state->audit_log.recorded(), 0u);
  f.now_ms = 1012.5;
  std::string response = R"({"jsonrpc":"2.0","id":"abc","result":{"content":[]}})" "\n";
  ASSERT_TRUE(handle_server_line(*f.state, response, f.writers).ok());
  // The response reaches the agent unchanged after the report, row and capture.
  EXPECT_EQ(f.to_agent, std::vector<std::string>{response});
  ASSERT_EQ(f.state->audit_log.recorded(), 1u);
  const AuditLogEntry& e = f.state->audit_log.entries().back();
  EXPECT_EQ(e.method, "tools/call");
  EXPECT_EQ(e.tool_name, "x");
  EXPECT_EQ(e.gate, "audit");
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  // An answered call is a skill_exec row at info severity, with the latency and action
  // mcp_request.
  EXPECT_EQ(rows[0].event_type, "skill_exec");
  EXPECT_EQ(rows[0].severity, "info");
  EXPECT_EQ(rows[0].details,
            R"({"action":"mcp_request","client":"Cursor","latency_ms":12.5,"mcp_id":"github","method":"tools/call",)"
            R"("session_id":"cursor-42","tool":"x","verdict":"allowed"})");
  // The arguments are captured as their JSON text, even when they are an array.
  EXPECT_EQ(f.capture_of(rows[0].hash), "[1,2]");
  // Its answer came: a second copy passes unaudited.
  ASSERT_TRUE(handle_server_line(*f.state, response, f.writers).ok());
  EXPECT_EQ(f.rows().size(), 1u);
}

TEST(Gate, ABatchPassesWholeOrIsHeldBackWhole) {
  const std::string batch =
      R"([{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}},)"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/list"},{"jsonrpc":"2.0","id":7,"result":{}}])"
      "\n";
  {
    ShimFixture f;
    // No whitelist and no policy: the batch goes out whole.
    ASSERT_TRUE(handle_agent_line(*f.state, batch, f.writers).ok());
    EXPECT_EQ(f.to_server, std::vector<std::string>{batch});
    EXPECT_TRUE(f.to_agent.empty());
    EXPECT_TRUE(f.rows().empty());
    // Each request reported, the call remembered until its answer.
    EXPECT_EQ(f.state->audit_log.recorded(), 3u);
    ASSERT_TRUE(handle_server_line(*f.state, R"({"jsonrpc":"2.0","id":5,"result":{}})" "\n", f.writers).ok());
    // Only call 5 was remembered, so its answer adds the one row.
    EXPECT_EQ(f.rows().size(), 1u);
  }
  ShimFixture f;
  f.state->whitelist = {"y"};
  // Whitelist {"y"} blocks x, and with it the whole batch.
  ASSERT_TRUE(handle_agent_line(*f.state, batch, f.writers).ok());
  // The agent's answer in it is held back too: the server's request is answered.
  EXPECT_EQ(f.to_server, std::vector<std::string>{"{\"error\":{\"code\":-32600,\"message\":\"quor: the agent's answer was "
                                                  "held back for 'github'\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n"});
  // The agent gets one batch of errors, for 5 as blocked and for 6 as refused with it; the
  // notification gets no reply.
  EXPECT_EQ(f.to_agent,
            std::vector<std::string>{
                "[{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'x' not in manifest for 'github'\"},\"id\":5,"
                "\"jsonrpc\":\"2.0\"},{\"error\":{\"code\":-32600,\"message\":\"quor: request refused with its batch, "
                "which holds a blocked call, for 'github'\"},\"id\":6,\"jsonrpc\":\"2.0\"}]\n"});
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 4u);
  // One row per batch member, in batch order: the notification, call 5, tools/list and the
  // response to 7. The held-back notification gets mcp_request_refused, its reason and an empty
  // tool.
  EXPECT_EQ(rows[0].details,
            R"({"action":"mcp_request_refused","client":"Cursor","mcp_id":"github","method":"notifications/x",)"
            R"("reason":"held back with a blocked call of its batch","session_id":"cursor-42","tool":"",)"
            R"("verdict":"blocked"})");
  EXPECT_NE(rows[1].details.find(R"("action":"mcp_tool_denied")"), std::string::npos);
  EXPECT_NE(rows[2].details.find(R"("method":"tools/list")"), std::string::npos);
  EXPECT_NE(rows[3].details.find(R"("method":"")"), std::string::npos);
  EXPECT_EQ(f.state->audit_log.recorded(), 4u);
  // Each member is also reported, the last as blocked.
  EXPECT_EQ(f.state->audit_log.entries().back().verdict, "blocked");
}

TEST(Gate, ARefusedLineIsLoggedAuditedAndAnswered) {
  ShimFixture f;
  std::string log_path = f.dir() + "/log.txt";
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Logging at info goes to the file; -1 below turns it off again before the file is closed.
  init_logging(fd, *LogFilter::parse("info"), false);
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"jsonrpc":"2.0","id":2,"x":a'b})" "\n", f.writers).ok());
  init_logging(-1, *LogFilter::parse(""), false);
  ::close(fd);
  EXPECT_TRUE(f.to_server.empty());
  // The reply's id is null although the text holds "id":2.
  EXPECT_EQ(f.to_agent, std::vector<std::string>{refused_reply("null")});
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event_type, "firewall");
  EXPECT_EQ(rows[0].severity, "warn");
  // Column 29 is the a after "x": in the line, the first character at which no JSON value can
  // start.
  EXPECT_EQ(rows[0].details,
            R"({"action":"mcp_request_refused","client":"Cursor","mcp_id":"github","method":"",)"
            R"("reason":"unreadable line: expected value at line 1 column 29","session_id":"cursor-42","tool":"",)"
            R"("verdict":"blocked"})");
  std::ifstream in(log_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("WARN quor_shim: agent line refused: not one JSON value server_id=github "
                     "error=expected value at line 1 column 29"),
            std::string::npos)
      << log;
}

// A line whose readers disagree is blocked if any reader sees a blocked call; each reader's
// request gets its own row.
TEST(Gate, ARequestSomeReaderSeesIsBlockedAndEachIdAnsweredOnce) {
  ShimFixture f;
  f.write_file("session_policy.toml", "global_block = [\"danger\"]\n");
  // A reader of the bridge's positions sees a ping, one that runs a batch
  // the inner call.
  std::string line = "[\"2.0\"," + testing::kDangerCall + ",\"ping\"]\n";
  ASSERT_TRUE(handle_agent_line(*f.state, line, f.writers).ok());
  EXPECT_TRUE(f.to_server.empty());
  EXPECT_EQ(f.to_agent, (std::vector<std::string>{unreadable_reply("danger", "2")}));
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].details.find(R"("method":"ping")"), std::string::npos);
  EXPECT_NE(rows[1].details.find(R"("tool":"danger")"), std::string::npos);
  ASSERT_EQ(f.state->audit_log.recorded(), 2u);
  // The last report is the blocked call's, at the manifest gate.
  EXPECT_EQ(f.state->audit_log.entries().back().gate, "manifest");

  // Two readers that see one request with two ids: both are answered.
  f.to_agent.clear();
  // The two keys give one request two ids; both get an unreadable reply, 6 before 5.
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"id":5,"İD":6,"method":"tools/call","params":{"name":"x"}})" "\n",
                                f.writers)
                  .ok());
  EXPECT_EQ(f.to_agent, (std::vector<std::string>{unreadable_reply("x", "6"), unreadable_reply("x", "5")}));
  EXPECT_TRUE(f.to_server.empty());
}

TEST(Gate, EverySmugglingShapeIsBlockedAndItsNeighboursPass) {
  // Each shared smuggling line says whether the shim blocks it; blocked ones need a row and only
  // error replies, and the others must reach the server exactly as forwarded() gives them.
  for (const auto& c : testing::smuggling_lines()) {
    ShimFixture f;
    f.write_file("session_policy.toml", "global_block = [\"danger\"]\n");
    std::string line = c.line + "\n";
    ASSERT_TRUE(handle_agent_line(*f.state, line, f.writers).ok()) << c.name;
    if (c.blocked_by_shim) {
      EXPECT_TRUE(f.to_server.empty()) << c.name;
      EXPECT_FALSE(f.rows().empty()) << c.name;
      for (const auto& reply : f.to_agent) EXPECT_NE(reply.find("\"error\":{\"code\":-32"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(f.to_server, std::vector<std::string>{c.forwarded() + "\n"}) << c.name;
      EXPECT_TRUE(f.to_agent.empty()) << c.name;
    }
  }
}

TEST(Gate, ACallForgottenForTheBoundIsNamedInAWarning) {
  ShimFixture f;
  // A bound of two: the third call makes room by forgetting the oldest, id 1, and warns with its
  // id.
  f.state->pending = PendingCalls(2);
  std::string log_path = f.dir() + "/log.txt";
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  init_logging(fd, *LogFilter::parse("info"), false);
  for (const char* id : {"1", "\"two\"", "3"}) {
    std::string line = std::string(R"({"id":)") + id + R"(,"method":"tools/call","params":{"name":"a"}})" "\n";
    ASSERT_TRUE(handle_agent_line(*f.state, line, f.writers).ok());
  }
  init_logging(-1, *LogFilter::parse(""), false);
  ::close(fd);
  std::ifstream in(log_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("WARN quor_shim: pending call forgotten: too many calls await their answer server_id=github id=1"),
            std::string::npos)
      << log;
  // Only the forgotten id is named; "two" stays remembered.
  EXPECT_EQ(log.find("id=\"two\""), std::string::npos) << log;
  // The forgotten call's late answer passes unaudited; the others are audited.
  for (const char* id : {"1", "\"two\"", "3"})
    ASSERT_TRUE(handle_server_line(*f.state, std::string(R"({"id":)") + id + R"(,"result":{}})" "\n", f.writers).ok());
  // The answers for "two" and 3 are audited; the answer for 1 passes without a row.
  EXPECT_EQ(f.rows().size(), 2u);
}

TEST(Gate, ResponseMatching) {
  struct Case {
    const char* name;
    std::vector<std::string> requests;
    std::vector<std::string> responses;
    std::vector<std::string> audited_tools;  // tools of the skill_exec rows, in order
  } cases[] = {
      {"same id twice: the second call is the one remembered",
       {R"({"id":1,"method":"tools/call","params":{"name":"a"}})", R"({"id":1,"method":"tools/call","params":{"name":"b"}})"},
       {R"({"id":1,"result":{}})", R"({"id":1,"result":{}})"},
       {R"("tool":"b")"}},
      {"1.0 is not 1", {R"({"id":1,"method":"tools/call","params":{"name":"a"}})"}, {R"({"id":1.0,"result":{}})"}, {}},
      {"an error or a method counts as the answer",
       {R"({"id":1,"method":"tools/call","params":{"name":"a"}})", R"({"id":2,"method":"tools/call","params":{"name":"b"}})"},
       {R"({"id":2,"error":{"code":1,"message":"m"}})", R"({"id":1,"method":"odd"})"},
       {R"("tool":"b")", R"("tool":"a")"}},
      {"not json, not an object, no id",
       {R"({"id":1,"method":"tools/call","params":{"name":"a"}})"},
       {"oops", "[1]", R"({"result":1})", R"({"id":"1","result":{}})"},
       {}},
      {"the last of two ids counts, as the agent reads it; a result that is no JSON matches nothing",
       {R"({"id":1,"method":"tools/call","params":{"name":"a"}})", R"({"id":2,"method":"tools/call","params":{"name":"b"}})"},
       {R"({"id":1,"id":2,"result":{}})", R"({"id":1,"result":NaN})", R"({"id":1,"result":[1,]})"},
       {R"("tool":"b")"}},
  };
  // Each case starts a fresh fixture: its requests first, then its responses. An id matches only
  // as the same JSON value, so 1.0 and "1" do not match 1. Any line with a matching id counts as
  // the answer, whether it holds a result, an error or even a method. Of two ids the last counts,
  // and a line that is not valid JSON matches nothing.
  for (const auto& c : cases) {
    ShimFixture f;
    for (const auto& r : c.requests) ASSERT_TRUE(handle_agent_line(*f.state, r + "\n", f.writers).ok());
    for (const auto& r : c.responses) ASSERT_TRUE(handle_server_line(*f.state, r + "\n", f.writers).ok());
    // Each response reaches the agent, matched or not.
    EXPECT_EQ(f.to_agent.size(), c.responses.size()) << c.name;
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), c.audited_tools.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Each expected tool text must appear in the matching row, in order.
      EXPECT_NE(rows[i].details.find(c.audited_tools[i]), std::string::npos) << c.name << ": " << rows[i].details;
    }
  }
}

TEST(Gate, CaptureIsDecidedWhenTheCallIsForwarded) {
  ShimFixture f;
  // Enabled only after the call went out: no capture.
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"id":1,"method":"tools/call","params":{"name":"a","arguments":{}}})" "\n", f.writers).ok());
  // Capture is turned on only after call 1 went out, so its answer is audited without a capture.
  f.write_file("capture.toml", "clients = [\"Cursor\"]\n");
  ASSERT_TRUE(handle_server_line(*f.state, R"({"id":1,"result":{}})" "\n", f.writers).ok());
  // Enabled when it went out, disabled before the answer: still captured.
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"id":2,"method":"tools/call","params":{"name":"a","arguments":{"k":2}}})" "\n", f.writers).ok());
  // Turned off after call 2 went out; its capture still happens, as it was decided at forwarding.
  f.write_file("capture.toml", "clients = []\n");
  ASSERT_TRUE(handle_server_line(*f.state, R"({"id":2,"result":{}})" "\n", f.writers).ok());
  auto rows = f.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(f.capture_of(rows[0].hash).has_value());
  EXPECT_EQ(f.capture_of(rows[1].hash), R"({"k":2})");
  // Only call 2 left a capture file.
  EXPECT_EQ(f.capture_files(), 1u);
}

TEST(Gate, WithoutAnAuditStoreCallsAreStillBlocked) {
  ShimFixture f;
  // Without an audit store, blocking and the in-memory report still happen, but there is no row
  // and no capture, though capture is on for the client.
  f.state->audit.reset();
  f.state->whitelist = {"y"};
  f.write_file("capture.toml", "clients = [\"Cursor\"]\n");
  ASSERT_TRUE(handle_agent_line(*f.state, R"({"id":1,"method":"tools/call","params":{"name":"x"}})" "\n", f.writers).ok());
  EXPECT_EQ(f.to_agent, std::vector<std::string>{kBlockX});
  EXPECT_TRUE(f.to_server.empty());
  EXPECT_EQ(f.state->audit_log.recorded(), 1u);
  EXPECT_EQ(f.capture_files(), 0u);
}

TEST(Gate, WriteErrorsReachTheCaller) {
  ShimFixture f;
  f.state->whitelist = {"y"};
  // Both writers fail: a blocked reply to the agent, a forwarded ping to the server and an
  // unmatched server line each return the error.
  f.writers.to_agent = [](std::string_view) -> Status { return fail(Error("Broken pipe (os error 32)")); };
  f.writers.to_server = f.writers.to_agent;
  EXPECT_FALSE(handle_agent_line(*f.state, R"({"id":1,"method":"tools/call","params":{"name":"x"}})" "\n", f.writers).ok());
  EXPECT_FALSE(handle_agent_line(*f.state, R"({"id":1,"method":"ping"})" "\n", f.writers).ok());
  // Call 1 was blocked, so nothing is pending and the server line goes straight to the failing
  // writer.
  EXPECT_FALSE(handle_server_line(*f.state, R"({"id":1})" "\n", f.writers).ok());
}

}  // namespace
}  // namespace quor
