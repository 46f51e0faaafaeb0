// The real quor-mcp-bridge relaying for a scripted server that stays alive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "bridge/tests/bridge_process.h"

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

}  // namespace
}  // namespace quor
