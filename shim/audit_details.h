#pragma once
// The details objects of the shim's two kinds of audit row.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "types/client_detection.h"

namespace quor {

// A blocked call: action "mcp_tool_denied", the tool as text ("" when none).
Json blocked_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                          const std::optional<std::string>& tool);

// An answered call: action "mcp_request", the tool or null, and the latency in
// milliseconds (null when not finite).
Json answered_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                           const std::optional<std::string>& tool, double latency_ms);

}  // namespace quor
