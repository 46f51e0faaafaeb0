#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "bridge/mcp_bridge.h"

namespace quor {

// A forwarded tools/call with an id, remembered until the server answers it.
struct PendingCall {
  std::string method;
  std::optional<std::string> tool;  // absent when empty
  std::optional<Json> captured_arguments;
  double sent_at_ms = 0;  // monotonic
};

// Where the filter writes: the server's input and the agent's output. Writes
// may be gathered; `flush` sends them before anything that may wait long.
struct BridgeWriters {
  std::function<Status(std::string_view)> to_server;
  std::function<Status(std::string_view)> to_agent;
  std::function<Status()> flush = [] { return Status(); };
};

using FilterResult = std::optional<std::pair<std::string, PendingCall>>;

// Handles one agent line (terminator included): forwards it, answers a blocked
// call, or drops a request it cannot read. A failed write is the only error.
Result<FilterResult> filter_client_message(McpBridge& bridge, const BridgeWriters& out, std::string_view line);

}  // namespace quor
