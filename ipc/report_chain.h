#pragma once
// The hash that links audited events, computed the same way by the shim's
// trail and the daemon's records so that either chain can be checked alike.

#include <optional>
#include <string>
#include <string_view>

namespace quor {

// SHA-256 hex of the plain concatenation of the previous hash, server id,
// method, tool name (nothing when absent), gate, verdict and timestamp.
std::string report_chain_hash(std::string_view previous_hash, std::string_view server_id, std::string_view method,
                              std::optional<std::string_view> tool_name, std::string_view gate,
                              std::string_view verdict, std::string_view timestamp);

}  // namespace quor
