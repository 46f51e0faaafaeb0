#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "gate/line_writers.h"
#include "gate/pending_calls.h"
#include "bridge/mcp_bridge.h"

namespace quor {

// An allowed tools/call with an id: its key text and what to remember of it.
using FilterResult = std::optional<std::pair<std::string, PendingCall>>;

// Handles one agent line (terminator included): forwards it, answers a blocked
// call, or blocks a request it cannot read. A failed write is the only error.
Result<FilterResult> filter_client_message(McpBridge& bridge, const LineWriters& out, std::string_view line);

}  // namespace quor
