#pragma once
// The details objects of the gate's audit rows.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "types/client_detection.h"

namespace quor {

// A blocked call: action "mcp_tool_denied", the tool as text ("" when none).
Json blocked_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                          std::string_view tool_text);

// An answered call: action "mcp_request", the tool or null, and the latency in
// milliseconds (null when not finite).
Json answered_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                           const std::optional<std::string>& tool, double latency_ms);

// Anything else the gate holds back (a line it cannot read, what comes with
// a blocked call in one batch): action "mcp_request_refused", the method and
// tool as read ("" when none), and why.
Json refused_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                     std::string_view tool_text, std::string_view reason);
// Its reasons, the same in both programs: a line strict JSON cannot read,
// with the reader's error, and an element held back with its batch.
std::string unreadable_line_reason(std::string_view error);
inline constexpr std::string_view kHeldWithBatchReason = "held back with a blocked call of its batch";

// Any other request: action "mcp_request", the tool or null, no latency.
Json request_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                     const std::optional<std::string>& tool);

}  // namespace quor
