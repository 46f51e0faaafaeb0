#pragma once
// The in-memory half of an agent configuration rewrite: which server entries
// move behind the shim, and the text the file is written back as.

#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

struct ShimTarget {
  std::string_view shim_path;
  std::string_view socket_path;
  std::string_view api_endpoint;
};

// Keeps only the last of repeated member names, in every object of the tree,
// as the agents' own readers do.
void drop_repeated_members(Json& value);

// Rewrites every entry of the root "mcpServers" object that has a string
// command not yet under the shim or the bridge. True when any entry changed.
bool wrap_mcp_servers(Json& document, const ShimTarget& target);

// Whole document, members sorted by key at every level, two-space indent,
// no line break after the final brace.
std::string format_agent_config(const Json& document);

}  // namespace quor
