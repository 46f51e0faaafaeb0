#include "bridge/jsonrpc_request.h"

namespace quor {

namespace {

// Ids are written as a generic JSON value: object members in sorted order.
constexpr JsonWriteOptions kIdForm{.pretty = false, .sort_keys = true};

bool params_name_repeated(const Json& params) {
  if (!params.is_object()) return false;
  int names = 0;
  for (const auto& m : params.as_object())
    if (m.first == "name") ++names;
  return names > 1;
}

}  // namespace

std::optional<JsonRpcRequest> read_jsonrpc_request(std::string_view line) {
  auto doc = parse_json(line);
  if (!doc) return std::nullopt;
  JsonRpcRequest req;
  if (doc->is_array()) {
    auto& a = doc->as_array();
    if (a.size() < 3 || a.size() > 4 || !a[0].is_string() || !a[2].is_string()) return std::nullopt;
    req.jsonrpc = std::move(a[0].as_string());
    req.id = std::move(a[1]);
    req.method = std::move(a[2].as_string());
    if (a.size() == 4) req.params = std::move(a[3]);
  } else if (doc->is_object()) {
    bool seen_jsonrpc = false, seen_id = false, seen_method = false, seen_params = false;
    for (auto& [name, value] : doc->as_object()) {
      if (name == "jsonrpc") {
        if (seen_jsonrpc || !value.is_string()) return std::nullopt;
        seen_jsonrpc = true;
        req.jsonrpc = std::move(value.as_string());
      } else if (name == "id") {
        if (seen_id) return std::nullopt;
        seen_id = true;
        req.id = std::move(value);
      } else if (name == "method") {
        if (seen_method || !value.is_string()) return std::nullopt;
        seen_method = true;
        req.method = std::move(value.as_string());
      } else if (name == "params") {
        if (seen_params) return std::nullopt;
        seen_params = true;
        req.params = std::move(value);
      }
    }
    if (!seen_jsonrpc || !seen_method) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Two tool names in a call: a server may act on the one we did not check.
  if (req.method == "tools/call" && params_name_repeated(req.params)) return std::nullopt;
  return req;
}

namespace {

// A generic reader keeps the last of repeated members.
const Json* last_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.first == name) found = &m.second;
  return found;
}

}  // namespace

std::optional<std::string> request_tool_name(const Json& params) {
  const Json* name = last_member(params, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return name->as_string();
}

std::string request_id_key(const Json& id) { return to_json(id, kIdForm); }

Json capture_payload(const Json& params) {
  if (const Json* args = last_member(params, "arguments")) return *args;
  return params;
}

std::string block_reply(const Json& id, std::string_view tool, std::string_view reason,
                        std::string_view manifest_id) {
  std::string message = "quor: tool '";
  message += tool;
  message += "' ";
  message += reason;
  message += " for '";
  message += manifest_id;
  message += "'";
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  append_json(out, id, kIdForm);
  out += ",\"error\":{\"code\":-32600,\"message\":";
  append_json_string(out, message);
  out += "}}\n";
  return out;
}

}  // namespace quor
