#include "shim/request_reader.h"

#include "base/utf8.h"

namespace quor {

namespace {

std::optional<Json> present(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

bool is_request_object(const Json& value) { return value.is_object() && value.find("method") != nullptr; }

}  // namespace

std::optional<JsonRpcRequest> read_request(std::string_view line) {
  JsonReadOptions options;
  options.reject_duplicate_keys = true;
  auto parsed = parse_json(trim_unicode_white_space(line), options);
  if (!parsed) return std::nullopt;
  Json& value = *parsed;

  JsonRpcRequest request;
  if (value.is_object()) {
    request.id = present(value.find("id"));
    if (const Json* method = value.find("method")) {
      if (!method->is_string()) return std::nullopt;
      request.method = method->as_string();
    }
    request.params = present(value.find("params"));
    return request;
  }
  if (value.is_array()) {
    JsonArray& items = value.as_array();
    if (items.size() > 3) return std::nullopt;
    for (const Json& item : items) {
      if (is_request_object(item)) return std::nullopt;
    }
    if (items.size() > 0 && !items[0].is_null()) request.id = std::move(items[0]);
    if (items.size() > 1) {
      if (!items[1].is_string()) return std::nullopt;
      request.method = items[1].as_string();
    }
    if (items.size() > 2 && !items[2].is_null()) request.params = std::move(items[2]);
    return request;
  }
  return std::nullopt;
}

std::optional<std::string> request_tool_name(const std::optional<Json>& params) {
  if (!params || !params->is_object()) return std::nullopt;
  const Json* name = params->find("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return name->as_string();
}

Json request_arguments(const std::optional<Json>& params) {
  if (!params) return Json();
  if (params->is_object()) {
    if (const Json* args = params->find("arguments")) return *args;
  }
  return *params;
}

std::string id_key(const Json& id) { return to_json(id); }

}  // namespace quor
