#pragma once
// The start-up pass that finds the known agents' MCP configuration files under
// the home directory and puts every configured server behind the shim.

#include <string>
#include <string_view>
#include <vector>

#include "agents/known_agents.h"

namespace quor {

struct DiscoveredConfig {
  std::string_view client;  // the agent's display name, from the table
  std::string path;         // home joined with `relative_path`
  std::string relative_path;
};

// Everything the pass needs; start-up fills it from its configuration.
struct AgentPassSettings {
  // Empty: nothing is discovered (start-up takes home_from_environment()).
  std::string home;
  std::string shim_path;
  // Written into the entries exactly as configured, not resolved.
  std::string socket_path;
  std::string api_endpoint;
  // The daemon's data folder, open: a file's original bytes are kept below
  // it before its first rewrite; -1 keeps none.
  int data_folder = -1;
};

// The candidates of the table that exist under `home` (a status query that
// follows links succeeds), in table order; duplicates kept. Empty `home`: none.
std::vector<DiscoveredConfig> discover_agent_configs(std::string_view home, Platform platform = kHostPlatform);

// Runs discovery and rewrites each file, logging one event per file at target
// quor_daemon. When the shim program is missing or not executable it logs one
// WARN instead and changes nothing: entries pointed at it could not start.
// Never fails; no outcome reaches the caller.
void protect_agent_configs(const AgentPassSettings& settings);

}  // namespace quor
