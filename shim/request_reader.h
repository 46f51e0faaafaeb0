#pragma once
// The shim's reading of an agent line as a JSON-RPC request, and the parts of
// a request that the gate and the audit trail use.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

// The shim's form of a request: no `jsonrpc`; JSON null counts as absent.
struct JsonRpcRequest {
  std::optional<Json> id;
  std::string method;  // empty when absent
  std::optional<Json> params;
};

// Reads the line, trimmed of Unicode white space, as one JSON object or array
// (by position: id, method, params). None when it cannot be read this way:
// not JSON, another kind of value, a `method` that is not a string, more than
// three elements, a repeated member name anywhere, nesting past 127 levels, or
// an array holding an object with a `method` member (a batch, which a server
// would run element by element).
std::optional<JsonRpcRequest> read_request(std::string_view line);

// What the gate needs of a request, read under the same rules as
// read_request() (which is built on it) without building `params`: a large
// argument or notification is only checked, not copied.
struct GateRequest {
  std::optional<Json> id;
  std::string method;  // empty when absent
  // The text of `params` within the line: one valid JSON value, empty when
  // params is absent or null.
  std::string_view params_text;
  // `params.name` when params is an object whose `name` is a string.
  std::optional<std::string> tool;
};

// The view in `params_text` points into `line`.
std::optional<GateRequest> read_gate_request(std::string_view line);

// The request's params as read_request() gives them.
std::optional<Json> gate_request_params(const GateRequest& request);

// `params.name` when `params` is an object whose `name` is a string.
std::optional<std::string> request_tool_name(const std::optional<Json>& params);

// JSON null without params; `params.arguments` when params is an object that
// has it; otherwise params itself.
Json request_arguments(const std::optional<Json>& params);

// The compact JSON text of an id: 7 and 7.0 differ, "abc" keeps its quotes.
std::string id_key(const Json& id);

}  // namespace quor
