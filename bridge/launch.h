#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "bridge/mcp_bridge.h"
#include "registry/registry_loader.h"

namespace quor {

// Checks a loaded server's signature; the error is the verifier's display text.
Result<VerifiedSigner, std::string> verify_loaded_server(const LoadedServer& server);

// Where a manifest's command is found: as given when it holds "/", else in the
// manifest env's PATH when it has one, else in our own PATH. Returns the path
// or an errno value.
Result<std::string, int> resolve_server_program(const std::string& command,
                                                const std::map<std::string, std::string>& env);

// Verifies, starts the manifest's command with exactly the manifest's
// environment, and writes the "mcp_spawn" row.
Result<McpBridge> spawn_mcp_bridge(const std::string& server_dir, const LoadedServer& server,
                                   std::shared_ptr<AuditStore> audit);

// Ends the server (SIGKILL unless its status was collected) and logs it.
void teardown_mcp_bridge(McpBridge& bridge);

inline constexpr const char* kProxyLogTarget = "quor_mcp_bridge::proxy";

}  // namespace quor
