// The real quor-mcp-bridge relaying for a scripted server that stays alive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "bridge/tests/bridge_process.h"
#include "gate/tests/stream_server.h"

namespace quor {
namespace {

using testing::BridgeHome;
using testing::BridgeProcess;

const std::string kCallEcho = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})";
const std::string kAnswer = R"({"jsonrpc":"2.0","id":1,"result":{}})";

TEST(BridgeRelay, AResponseAfterABurstReachesASlowAgent) {
  // The answer comes while the bridge waits for the agent to take the burst;
  // then the server waits for the next request.
  BridgeHome home;
  testing::install_scripted(home,
                            "read -r line\n"
                            "i=0; while [ $i -lt 96 ]; do printf '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
                            "\"params\":{\"pad\":\"%01000d\"}}\\n' 0; i=$((i+1)); done\n"
                            "sleep 0.2; echo '" + kAnswer + "'\nexec cat");
  BridgeProcess p(home, {"scripted"}, home.path());
  p.send(kCallEcho);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int notifications = 0;
  std::string line;
  while (!(line = p.next_line()).empty() && line != kAnswer) ++notifications;
  EXPECT_EQ(line, kAnswer);
  EXPECT_EQ(notifications, 96);
  EXPECT_EQ(p.close_and_wait(), 0);
  auto rows = testing::audit_rows(home);
  ASSERT_EQ(rows.size(), 2u);  // the spawn, the answered call
  EXPECT_NE(rows[1].find("\"action\":\"mcp_request\""), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\"latency_ms\":"), std::string::npos) << rows[1];
}

// The agent writes a call and ends its input at once: the server gets the
// end of its own input, its answer still reaches the agent and the audit
// table, and the bridge ends as for any end of the agent's input.
TEST(BridgeRelay, AnAnswerAfterTheEndOfTheAgentsInputIsRelayedAndAudited) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"ends when its input ends", "read -r l\nsleep 0.3\necho '" + kAnswer + "'\ncat >/dev/null"},
      {"ignores the end of its input", "read -r l\nsleep 0.3\necho '" + kAnswer + "'\nexec sleep 5"},
  };
  for (const auto& c : cases) {
    BridgeHome home;
    testing::install_scripted(home, c.script);
    BridgeProcess p(home, {"scripted"}, home.path());
    p.send(kCallEcho);
    p.close_input();
    EXPECT_EQ(p.next_line(), kAnswer) << c.name;
    EXPECT_EQ(p.wait(), 0) << c.name << "\n" << p.log();
    EXPECT_TRUE(p.log_has("MCP server process terminated mcp=scripted")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(home.quor("run/scripted.pid"))) << c.name;
    auto rows = testing::audit_rows(home);
    ASSERT_EQ(rows.size(), 2u) << c.name;  // the spawn, the answered call
    EXPECT_NE(rows[1].find("\"action\":\"mcp_request\""), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("\"latency_ms\":"), std::string::npos) << rows[1];
  }
}

// A server that reads values across line feeds runs only the lines every
// reader reads alike; what the bridge holds back is answered and audited.
TEST(BridgeRelay, AStreamDecodingServerRunsOnlyWhatTheGateLetsThrough) {
  BridgeHome home;
  home.write("session_policy.toml", "global_block = [\"danger\"]\n");
  std::ofstream(home.path() + "/server.py") << testing::kStreamServer;
  testing::install_scripted(home, "exec python3 ./server.py");
  BridgeProcess p(home, {"scripted"}, home.path());
  testing::StreamLines lines = testing::stream_lines();
  size_t unreadable = 0;
  for (const auto& l : lines.held) {
    p.send(l);
    unreadable += l.find_first_not_of(' ') != std::string::npos && l.find("\\u0000") == std::string::npos;
  }
  for (const auto& l : lines.passed) p.send(l);
  p.send(R"({"jsonrpc":"2.0","id":"end","method":"ping"})");
  std::vector<std::string> runs, replies;
  for (std::string line; !(line = p.next_line()).empty();) {
    auto value = parse_json(line);
    const Json* ran = value && value->is_object() ? value->find("ran") : nullptr;
    if (ran == nullptr) {
      replies.push_back(line);
      continue;
    }
    runs.push_back(ran->as_string() + " " + to_json(*value->find("tool")) + " " + to_json(*value->find("id")));
    if (ran->as_string() == "ping") break;
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"tools/call \"echo\" 6", "tools/list null 7", "tools/call \"echo\" 8",
                                            "tools/call \"echo\" 9", "ping null \"end\""}));
  size_t parse_errors = 0;
  for (const auto& reply : replies)
    parse_errors += reply.find("\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused for "
                               "'scripted'\"}") != std::string::npos;
  EXPECT_EQ(parse_errors, unreadable);
  EXPECT_EQ(replies.size(), unreadable + 1);
  EXPECT_EQ(p.close_and_wait(), 0);
  size_t refused = 0;
  for (const auto& row : testing::audit_rows(home)) refused += row.find("mcp_request_refused") != std::string::npos;
  EXPECT_EQ(refused, unreadable);
}

}  // namespace
}  // namespace quor
