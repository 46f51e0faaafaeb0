#pragma once
// Reading an agent line as a JSON-RPC request. One walker, two forms: the
// shim's (no `jsonrpc`, array by position id, method, params) and the
// bridge's (`jsonrpc` and `method` required, array jsonrpc, id, method,
// params). Only what the gate needs is built: `params` is checked and kept as
// text, so a large argument or notification is never copied.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

inline constexpr std::string_view kToolsCall = "tools/call";

// How the gate reads both directions: values nest as deep as any common
// reader's (Python's and Jackson's 1,000 levels) and deeper, a lone surrogate
// escape reads (as generalized UTF-8, so that it is known), and so does a
// number beyond a double's range.
inline constexpr JsonReadOptions kGateReading{.max_depth = 2048, .lone_surrogates = true, .infinite_numbers = true};

// A control character (U+0000 to U+001F, U+007F): a C reader ends a name at
// a NUL, and no policy entry names such a tool or method.
bool has_control_character(std::string_view text);
// A lone surrogate escape, read by kGateReading: readers keep, replace or
// drop it, so a name holding one is read differently by each.
bool has_lone_surrogate(std::string_view text);

struct RequestForm {
  static constexpr size_t kNone = SIZE_MAX;
  // Array form: where each member stands, and how many elements may be there.
  size_t jsonrpc_at = kNone;
  size_t id_at = 0;
  size_t method_at = 1;
  size_t params_at = 2;
  size_t min_elements = 0;
  size_t max_elements = 3;
  // Object form: `jsonrpc` (a string) and `method` must both be there.
  bool jsonrpc_and_method_required = false;
  // An array whose id or method element is itself a request, or whose params
  // names a method, is a batch a server would run element by element.
  bool array_with_request_is_batch = false;
};

// A repeated request member makes a line unreadable in either form, and so
// do two tool names in a tools/call; other names may repeat.
inline constexpr RequestForm kShimRequestForm{.array_with_request_is_batch = true};
inline constexpr RequestForm kBridgeRequestForm{.jsonrpc_at = 0,
                                                .id_at = 1,
                                                .method_at = 2,
                                                .params_at = 3,
                                                .min_elements = 3,
                                                .max_elements = 4,
                                                .jsonrpc_and_method_required = true};

struct JsonRpcRequest {
  std::string jsonrpc;     // empty in the shim's form
  std::optional<Json> id;  // JSON null counts as absent
  bool has_method = false;
  std::string method;  // empty when absent
  // The text of `params` within the line: one valid JSON value; empty when
  // params is absent or null.
  std::string_view params_text;
  // `params.name` (the last one) when params is an object and it is a string.
  std::optional<std::string> tool;
  // The request's JSON value within the line.
  std::string_view text;
  // A member the gate reads is spelled in another case or cut at a NUL,
  // `arguments` repeats, or it or its params has a `__proto__` member: a
  // reader that folds case, reads C strings, keeps another of the repeated
  // members or merges the prototype in may see another request.
  bool names_in_doubt = false;
  // Readers part ways on what it is: its method holds a control character or
  // a lone surrogate, a call's tool name a lone surrogate, or a member name
  // of the request (or of a call's params) a lone surrogate.
  bool unjudgeable = false;
  // Its text holds a raw U+2028, U+2029 or U+0085 in a string, or a lone CR.
  bool line_separator = false;
};

// The line without JSON's white space around it.
std::string_view trim_request_line(std::string_view line);

// Why strict JSON (read as kGateReading) cannot read the text as exactly one
// value (repeated member names allowed), or none when it can; then
// `line_separator`, when given, tells whether the text holds a raw U+2028,
// U+2029 or U+0085 in a string, or a lone CR.
std::optional<JsonError> one_json_value_error(std::string_view text, bool* line_separator = nullptr);

// None when the line cannot be read in this form. `params_text` points into
// `line`.
std::optional<JsonRpcRequest> read_request(std::string_view line, const RequestForm& form);

// `params` built, or none when absent.
std::optional<Json> request_params(const JsonRpcRequest& request);

// `params.name` when params is an object whose (last) `name` is a string.
std::optional<std::string> request_tool_name(const std::optional<Json>& params);

// What is captured of a call: JSON null without params; `params.arguments`
// (the last) when params is an object that has it; otherwise params itself.
Json request_arguments(const std::optional<Json>& params);

// request_arguments() as compact JSON text, object members sorted.
std::string capture_payload(const JsonRpcRequest& request);

// The key a forwarded call is remembered by: the id as compact JSON, object
// members sorted. 7 and 7.0 differ; "abc" keeps its quotes.
std::string request_id_key(const Json& id);

// The key of a server line that may answer a call: the last `id` member when
// the (already trimmed) text is one JSON object that has one.
std::optional<std::string> response_id_key(std::string_view text);

}  // namespace quor
