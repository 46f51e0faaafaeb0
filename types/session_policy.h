#pragma once
// The user's tool-call policy: session_policy.toml (global list plus per-session
// and per-client rules) merged with the blocked_tools list of hook_policy.toml.
// Loading never fails: a missing, unreadable or malformed file adds nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quor {

enum class RuleMode { Block, Allow };

struct ToolRule {
  RuleMode mode = RuleMode::Block;
  // Tool names; "*" stands for every tool.
  std::vector<std::string> tools;

  friend bool operator==(const ToolRule&, const ToolRule&) = default;
};

// Lets the decision look rules up by string_view without building a string.
struct TransparentStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using ToolRuleMap = std::unordered_map<std::string, ToolRule, TransparentStringHash, std::equal_to<>>;

struct SessionPolicy {
  // Blocked for every session and client; "*" blocks every tool.
  std::vector<std::string> global_block;
  // Keyed by session id (exact bytes).
  ToolRuleMap sessions;
  // Keyed by client display name (exact bytes).
  ToolRuleMap clients;

  friend bool operator==(const SessionPolicy&, const SessionPolicy&) = default;
};

// "<home>/.quor/session_policy.toml" and "<home>/.quor/hook_policy.toml" under
// the home directory rule of base/paths.h; none when there is no usable .quor
// directory. The environment is read afresh at every call.
std::optional<std::string> session_policy_path();
std::optional<std::string> hook_policy_path();

// Reads both files at the paths above and merges them.
SessionPolicy load_session_policy();
// The same with fixed paths; an empty path is a missing file.
SessionPolicy load_session_policy(const std::string& session_path, const std::string& hook_path);

// The text of session_policy.toml as a policy, or none when the file must be
// disregarded as a whole (bad TOML, a wrong type, a missing or unknown mode).
std::optional<SessionPolicy> parse_session_policy(std::string_view text);

// The string elements of blocked_tools in hook_policy.toml, in order; empty for
// anything that is not valid TOML or has no blocked_tools array.
std::vector<std::string> parse_hook_blocked_tools(std::string_view text);

// Appends each hook name that global_block does not hold yet.
void merge_hook_names(SessionPolicy& policy, const std::vector<std::string>& hook_names);

}  // namespace quor
