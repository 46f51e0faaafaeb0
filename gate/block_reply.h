#pragma once
// The JSON-RPC errors with which the gate answers what it holds back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor {

inline constexpr std::string_view kNotInManifest = "not in manifest";
// Reason for a line in which some server reader may see a request that the
// gate cannot read the same way.
inline constexpr std::string_view kUnreadableRequest = "blocked as an unreadable request";
// Reason for a tool whose name a server may read only in part (a C string
// ends at a NUL): no policy entry can stand for it.
inline constexpr std::string_view kControlCharacterInName = "has a control character in its name";
// Reason for a call whose params is no object with a string `name`: servers
// coerce such a name (Gson takes an array's one element, PHP's == finds true
// equal to any name) or run positional params, so no policy entry can stand
// for it.
inline constexpr std::string_view kNoStringName = "blocked as a call without a string name";

inline constexpr int kParseErrorCode = -32700;
inline constexpr int kBlockedCode = -32600;

// The WARN of a line strict JSON cannot read as one value; fields: the
// server and `error`, the reader's error.
inline constexpr std::string_view kLineRefused = "agent line refused: not one JSON value";
// The WARN of an element held back because its batch holds a blocked call,
// or of a response held back with it; fields: the server and `method`.
inline constexpr std::string_view kHeldWithItsBatch = "request held back: its batch holds a blocked call";

// "quor: tool '<tool>' <reason> for '<server id>'".
std::string block_message(std::string_view tool_text, std::string_view reason, std::string_view server_id);
// "quor: unreadable line refused for '<server id>'".
std::string refused_line_message(std::string_view server_id);
// "quor: request refused with its batch, which holds a blocked call, for '<server id>'".
std::string held_with_batch_message(std::string_view server_id);

enum class BlockReplyForm {
  // {"error":{"code":-32600,"message":...},"id":...,"jsonrpc":"2.0"}: the shim's.
  SortedKeys,
  // {"jsonrpc":"2.0","id":...,"error":{"code":-32600,"message":...}}: the bridge's.
  JsonRpcResponse,
};

// The error object alone. Object ids are written with sorted members.
std::string error_reply(const Json& id, int code, std::string_view message, BlockReplyForm form);

// A blocked call's reply (-32600) and its line feed.
std::string block_reply(const Json& id, std::string_view message, BlockReplyForm form);

// What the server is told, with its line feed, when the gate holds back the
// agent's answer to one of its requests (answered_request_id()); none when
// the text is no such answer.
std::optional<std::string> held_answer_reply(std::string_view text, std::string_view server_id, BlockReplyForm form);

// The answers to a batch's elements as one array, and its line feed.
std::string batch_reply(const std::vector<std::string>& replies);

}  // namespace quor
