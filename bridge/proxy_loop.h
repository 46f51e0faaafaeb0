#pragma once

#include "base/error.h"
#include "bridge/mcp_bridge.h"

namespace quor {

// Relays between the agent (stdin/stdout) and the server until either side
// ends or a write fails; SIGHUP reloads the manifest.
Status proxy_loop(McpBridge& bridge, int agent_in = 0, int agent_out = 1);

// One SIGHUP: loads and verifies the server directory again and replaces the
// manifest when the new signature is at least as strong and by the same keys.
void reload_manifest(McpBridge& bridge);

}  // namespace quor
