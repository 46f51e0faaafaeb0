/*
 * Checks check_policy against a table of policies, tool names and expected outcomes; a null
 * expected reason means the call passes, and anything else must equal the returned reason exactly.
 * The rows show the order of decision: the global list blocks first. Then a session rule, when one
 * exists for the session id, decides alone, and a client rule applies only when there is none.
 * Names match byte for byte; a lone "*" matches any name, the empty one included, and a star after
 * a name is literal. check_tool_rule is also tested on its own to show how the scope word enters
 * the reason.
 */
#include "types/policy_decision.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

// A null pointer marks a passing row; rows are told apart by comparing the pointer, not the text.
constexpr const char* kPass = nullptr;

struct Case {
  const char* name;
  SessionPolicy policy;
  std::string tool;
  const char* expected;  // kPass: the call goes through
};

// Every row is checked with this session id and client name, so rule maps keyed by anything else
// never apply.
const std::string kSession = "claude-code-42";
const std::string kClient = "Claude Code";

ToolRule block(std::vector<std::string> tools) { return {RuleMode::Block, std::move(tools)}; }
ToolRule allow(std::vector<std::string> tools) { return {RuleMode::Allow, std::move(tools)}; }

// Braces fill SessionPolicy in order: global list, session rules, client rules.
SessionPolicy with_session(ToolRule rule) { return {{}, {{kSession, std::move(rule)}}, {}}; }
SessionPolicy with_client(ToolRule rule) { return {{}, {}, {{kClient, std::move(rule)}}}; }
SessionPolicy with_both(ToolRule session, ToolRule client) {
  return {{}, {{kSession, std::move(session)}}, {{kClient, std::move(client)}}};
}

TEST(CheckPolicy, DecisionTable) {
  const Case cases[] = {
      {"empty policy", {}, "read", kPass},
      {"empty policy, empty name", {}, "", kPass},
      {"global entry", {{"x", "read"}, {}, {}}, "read", "blocked by policy"},
      {"global star blocks all before any rule",
       {{"*"}, {{kSession, allow({"*"})}}, {}}, "anything", "blocked by policy"},
      {"global list before the session's allow-list",
       {{"read"}, {{kSession, allow({"read"})}}, {}}, "read", "blocked by policy"},
      {"session allow lists the tool, client blocks it",
       with_both(allow({"A"}), block({"A"})), "A", kPass},
      {"session allow does not list the tool", with_both(allow({"A"}), block({"A"})), "B",
       "not in this session's allow-list"},
      {"session block decides over an empty client allow-list",
       with_both(block({"A"}), allow({})), "B", kPass},
      {"session block lists the tool", with_session(block({"A"})), "A",
       "blocked for this session by policy"},
      {"session block star", with_session(block({"*"})), "x", "blocked for this session by policy"},
      {"session allow star", with_session(allow({"*"})), "x", kPass},
      {"session block empty list", with_session(block({})), "x", kPass},
      {"session allow empty list", with_session(allow({})), "x", "not in this session's allow-list"},
      {"client allow empty list", with_client(allow({})), "x", "not in this client's allow-list"},
      {"client block lists the tool", with_client(block({"x"})), "x",
       "blocked for this client by policy"},
      {"client allow lists the tool", with_client(allow({"x"})), "x", kPass},
      {"letter case differs", {{"Read"}, {}, {}}, "read", kPass},
      {"trailing blank differs", {{"read "}, {}, {}}, "read", kPass},
      {"a star after a name is no pattern", {{"read*"}, {}, {}}, "readme", kPass},
      {"empty name meets an empty entry", {{""}, {}, {}}, "", "blocked by policy"},
      {"empty name meets star", with_client(block({"*"})), "", "blocked for this client by policy"},
      {"empty name against a named entry", {{"x"}, {}, {}}, "", kPass},
      {"session id listed under clients has no effect",
       {{}, {}, {{kSession, block({"*"})}}}, "x", kPass},
      {"client name listed under sessions has no effect",
       {{}, {{kClient, block({"*"})}}, {}}, "x", kPass},
  };
  for (const Case& c : cases) {
    auto got = check_policy(c.policy, c.tool, kSession, kClient);
    if (c.expected == kPass) {
      // value_or puts the unexpected reason into the failure message.
      EXPECT_FALSE(got.has_value()) << c.name << ": " << got.value_or("");
    } else {
      // Comparing against an optional holding the text also fails when the call passed.
      EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.name;
    }
  }
}

// The third argument is the scope word placed into the reason; a block rule that does not list the
// tool passes.
TEST(CheckToolRule, ScopeWordGoesIntoTheReason) {
  EXPECT_EQ(check_tool_rule(block({"t"}), "t", "client"), "blocked for this client by policy");
  EXPECT_EQ(check_tool_rule(allow({}), "t", "session"), "not in this session's allow-list");
  EXPECT_EQ(check_tool_rule(allow({"t"}), "t", "session"), std::nullopt);
  EXPECT_EQ(check_tool_rule(block({"u"}), "t", "session"), std::nullopt);
}

}  // namespace
}  // namespace quor
