#pragma once
// Decides one tool call against a policy snapshot. No value means the call may
// proceed; otherwise the text says why it is blocked.

#include <optional>
#include <string>
#include <string_view>

#include "types/session_policy.h"

namespace quor {

// Global list first, then the session's rule, then the client's rule. A session
// rule, once found, decides alone even when it lets the call through.
std::optional<std::string> check_policy(const SessionPolicy& policy, std::string_view tool,
                                        std::string_view session_id, std::string_view client);

// `scope` is "session" or "client" and goes into the reason text.
std::optional<std::string> check_tool_rule(const ToolRule& rule, std::string_view tool,
                                           std::string_view scope);

}  // namespace quor
