/*
 * Applies a SessionPolicy to one tool name in a fixed order: the global block list, then a rule
 * keyed by the exact session id, then one keyed by the exact client name. The first scope that
 * exists decides, and a reason string comes back only when the call is refused.
 */
#include "types/policy_decision.h"

#include <algorithm>
#include <vector>

namespace quor {

namespace {

// Exact bytes, or the whole entry "*". No folding, trimming or patterns.
bool lists(const std::vector<std::string>& entries, std::string_view tool) {
  return std::any_of(entries.begin(), entries.end(),
                     [tool](const std::string& entry) { return entry == tool || entry == "*"; });
}

}  // namespace

std::optional<std::string> check_tool_rule(const ToolRule& rule, std::string_view tool,
                                           std::string_view scope) {
  bool listed = lists(rule.tools, tool);
  // Block refuses listed tools; Allow refuses all others, so an allow rule with no tools refuses
  // every call.
  switch (rule.mode) {
    case RuleMode::Block:
      if (listed) return "blocked for this " + std::string(scope) + " by policy";
      return std::nullopt;
    case RuleMode::Allow:
      if (!listed) return "not in this " + std::string(scope) + "'s allow-list";
      return std::nullopt;
  }
  // Reached only for a mode outside both enumerators, which lets the call through.
  return std::nullopt;
}

std::optional<std::string> check_policy(const SessionPolicy& policy, std::string_view tool,
                                        std::string_view session_id, std::string_view client) {
  if (lists(policy.global_block, tool)) return "blocked by policy";
  if (auto it = policy.sessions.find(session_id); it != policy.sessions.end())
    return check_tool_rule(it->second, tool, "session");
  if (auto it = policy.clients.find(client); it != policy.clients.end())
    return check_tool_rule(it->second, tool, "client");
  return std::nullopt;
}

}  // namespace quor
