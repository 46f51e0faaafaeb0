#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gate/line_writers.h"
#include "gate/pending_calls.h"
#include "bridge/mcp_bridge.h"

namespace quor {

// Each allowed tools/call with an id (one line, or the elements of a batch):
// its key text and what to remember of it.
using FilterResult = std::vector<std::pair<std::string, PendingCall>>;

// Handles one agent line (terminator included): forwards it, answers a blocked
// call, or holds back and answers what it cannot read. A failed write is the
// only error.
Result<FilterResult> filter_client_message(McpBridge& bridge, const LineWriters& out, std::string_view line);

}  // namespace quor
