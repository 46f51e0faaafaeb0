#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

// A request read from one agent line. `id` and `params` are null when absent.
// Only a tools/call keeps its whole `params`; any other request keeps of an
// object `params` just its (last) `name` member, all that is used of it, so
// that a large notification is checked without being copied.
struct JsonRpcRequest {
  std::string jsonrpc;
  Json id;
  std::string method;
  Json params;
};

// Reads a line as a request: an object by member name (other members skipped,
// one of the four twice is unreadable) or an array of three or four elements
// by position. Blanks, tabs, CR and LF may surround the value.
std::optional<JsonRpcRequest> read_jsonrpc_request(std::string_view line);

// The "name" member of an object `params` when it is a string.
std::optional<std::string> request_tool_name(const Json& params);

// The key under which a call is remembered: the id as compact JSON text.
std::string request_id_key(const Json& id);

// What is captured of a tools/call: params.arguments when present, else params.
Json capture_payload(const Json& params);

// The JSON-RPC error line answering a blocked call, line feed included.
std::string block_reply(const Json& id, std::string_view tool, std::string_view reason,
                        std::string_view manifest_id);

}  // namespace quor
