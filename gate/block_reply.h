#pragma once
// The JSON-RPC error with which a blocked tool call is answered.

#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

inline constexpr std::string_view kNotInManifest = "not in manifest";
// Reason for a line in which some server reader may see a request that the
// gate cannot read the same way.
inline constexpr std::string_view kUnreadableRequest = "blocked as an unreadable request";

// "quor: tool '<tool>' <reason> for '<server id>'".
std::string block_message(std::string_view tool_text, std::string_view reason, std::string_view server_id);

enum class BlockReplyForm {
  // {"error":{"code":-32600,"message":...},"id":...,"jsonrpc":"2.0"}: the shim's.
  SortedKeys,
  // {"jsonrpc":"2.0","id":...,"error":{"code":-32600,"message":...}}: the bridge's.
  JsonRpcResponse,
};

// The reply and its line feed. Object ids are written with sorted members.
std::string block_reply(const Json& id, std::string_view message, BlockReplyForm form);

}  // namespace quor
