#pragma once
// The bridge's gate as the proxy loop runs it: what happens to each line of
// the agent and of the server.

#include <string_view>

#include "base/error.h"
#include "bridge/mcp_bridge.h"
#include "gate/line_writers.h"
#include "gate/pending_calls.h"

namespace quor {

// Runs the filter on one agent line and remembers an allowed call with an id,
// its send time taken once the write to the server is done.
Status handle_agent_line(McpBridge& bridge, PendingCalls& pending, const LineWriters& out, std::string_view line);

// Audits and captures a response to a remembered call, then relays the line
// to the agent unchanged.
Status handle_server_line(McpBridge& bridge, PendingCalls& pending, const LineWriters& out, std::string_view line);

}  // namespace quor
