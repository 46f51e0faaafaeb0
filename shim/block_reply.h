#pragma once
// The JSON-RPC error with which the shim answers a blocked tool call.

#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

inline constexpr std::string_view kNotInManifest = "not in manifest";
// Reason for a line that no strict reader takes but a lenient one might.
inline constexpr std::string_view kUnreadableRequest = "blocked as an unreadable request";

// "quor: tool '<tool>' <reason> for '<server id>'".
std::string block_message(std::string_view tool_text, std::string_view reason, std::string_view server_id);

// {"error":{"code":-32600,"message":...},"id":...,"jsonrpc":"2.0"} and a line feed.
std::string block_reply(const Json& id, std::string_view message);

}  // namespace quor
