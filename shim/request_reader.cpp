/*
 * Reads one agent line as a single JSON-RPC request, either an object or a positional array of id,
 * method and params, walking it with a JsonReader so that `params` is only checked and its text
 * range kept rather than built into a value. read_gate_request trims the line, picks the form by
 * its first byte, and refuses any bytes left after the value. read_request builds on it by parsing
 * `params_text` a second time under the same rules. The other helpers take the tool name, the
 * arguments and a map key from params already parsed.
 */
#include "shim/request_reader.h"

#include <vector>

#include "base/utf8.h"

namespace quor {

namespace {

// Values read or skipped whole are parsed under these rules; member names on the levels walked
// here by hand are checked by read_member_name instead.
constexpr JsonReadOptions kRequestRules{.reject_duplicate_keys = true};

// A member name and its colon; false when the object is malformed or the
// name repeats one in `names`.
bool read_member_name(JsonReader& reader, std::vector<std::string>& names, std::string& name) {
  if (reader.peek() != '"') return false;
  auto key = reader.read_string();
  if (!key) return false;
  // Each name is compared with those already seen in this object, so {"a":1,"a":2} fails at the
  // second "a".
  for (const auto& seen : names)
    if (seen == *key) return false;
  names.push_back(*key);
  name = std::move(*key);
  if (reader.peek() != ':') return false;
  reader.advance();
  return true;
}

// Reads `params` at `depth`: its text, and its `name` when it is an object.
// `has_method` tells whether it is an object with a `method` member.
bool read_params(JsonReader& reader, std::string_view text, size_t depth, GateRequest& request, bool& has_method) {
  int c = reader.peek();
  size_t start = reader.offset();
  // Cleared first, so a caller sees false after any early return or when params is not an object.
  has_method = false;
  if (c == '{') {
    if (!reader.enter(depth)) return false;
    reader.advance();
    std::vector<std::string> names;
    if (reader.peek() == '}') {
      reader.advance();
    } else {
      for (;;) {
        std::string name;
        if (!read_member_name(reader, names, name)) return false;
        if (name == "name") {
          auto value = reader.read_value(depth + 1);
          if (!value) return false;
          // A `name` that is not a string is still consumed but sets no tool: "name":5 leaves
          // `tool` empty.
          if (value->is_string()) request.tool = std::move(value->as_string());
        } else {
          if (name == "method") has_method = true;
          if (!reader.skip_value(depth + 1)) return false;
        }
        auto more = reader.next_item('}');
        if (!more) return false;
        if (!*more) break;
      }
    }
  } else if (!reader.skip_value(depth)) {
    return false;
  }
  // JSON null counts as absent.
  if (c != 'n') request.params_text = text.substr(start, reader.offset() - start);
  return true;
}

// An id of null becomes no id, so the gate treats {"id":null,...} like a notification.
std::optional<Json> present(Json value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

bool is_request_object(const Json& value) { return value.is_object() && value.find("method") != nullptr; }

std::optional<GateRequest> read_object_form(JsonReader& reader, std::string_view text) {
  GateRequest request;
  if (!reader.enter(0)) return std::nullopt;
  reader.advance();
  // "{}" reads as a request with no id and an empty method.
  if (reader.peek() == '}') {
    reader.advance();
    return request;
  }
  std::vector<std::string> names;
  for (;;) {
    std::string name;
    if (!read_member_name(reader, names, name)) return std::nullopt;
    if (name == "id") {
      auto value = reader.read_value(1);
      if (!value) return std::nullopt;
      request.id = present(std::move(*value));
    } else if (name == "method") {
      auto value = reader.read_value(1);
      // A non-string method fails the whole read; it is not treated as absent.
      if (!value || !value->is_string()) return std::nullopt;
      request.method = std::move(value->as_string());
    } else if (name == "params") {
      bool has_method = false;
      if (!read_params(reader, text, 1, request, has_method)) return std::nullopt;
    } else if (!reader.skip_value(1)) {
      return std::nullopt;
    }
    auto more = reader.next_item('}');
    if (!more) return std::nullopt;
    if (!*more) return request;
  }
}

// By position: id, method, params; an element that is itself a request makes
// the array a batch.
std::optional<GateRequest> read_array_form(JsonReader& reader, std::string_view text) {
  GateRequest request;
  if (!reader.enter(0)) return std::nullopt;
  reader.advance();
  if (reader.peek() == ']') {
    reader.advance();
    return request;
  }
  for (size_t index = 0;; ++index) {
    // Index 0 is the id and index 1 the method; either being an object with `method` makes the
    // array a batch, which this reader refuses.
    if (index == 0 || index == 1) {
      auto value = reader.read_value(1);
      if (!value || is_request_object(*value)) return std::nullopt;
      if (index == 0) {
        request.id = present(std::move(*value));
      } else {
        if (!value->is_string()) return std::nullopt;
        request.method = std::move(value->as_string());
      }
    } else if (index == 2) {
      bool has_method = false;
      // Params holding `method` also mark a batch element: ["1","m",{"method":"x"}] is refused.
      if (!read_params(reader, text, 1, request, has_method) || has_method) return std::nullopt;
    } else {
      return std::nullopt;  // more than three elements
    }
    auto more = reader.next_item(']');
    if (!more) return std::nullopt;
    // A short array is accepted: [7] gives id 7 and an empty method.
    if (!*more) return request;
  }
}

}  // namespace

std::optional<GateRequest> read_gate_request(std::string_view line) {
  std::string_view text = trim_unicode_white_space(line);
  JsonReader reader(text, kRequestRules);
  std::optional<GateRequest> request;
  int c = reader.peek();
  if (c == '{') {
    request = read_object_form(reader, text);
  } else if (c == '[') {
    request = read_array_form(reader, text);
  }
  // Trailing bytes fail the read, so "{} {}" is refused; a first byte other than '{' or '[' leaves
  // `request` empty.
  if (!request || !reader.at_end()) return std::nullopt;
  return request;
}

std::optional<Json> gate_request_params(const GateRequest& request) {
  if (request.params_text.empty()) return std::nullopt;
  // Already read once under the same rules: this cannot fail.
  auto params = parse_json(request.params_text, kRequestRules);
  if (!params) return std::nullopt;
  return std::move(*params);
}

std::optional<JsonRpcRequest> read_request(std::string_view line) {
  std::optional<GateRequest> gate = read_gate_request(line);
  if (!gate) return std::nullopt;
  JsonRpcRequest request;
  request.id = std::move(gate->id);
  request.method = std::move(gate->method);
  request.params = gate_request_params(*gate);
  return request;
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
  // Params without `arguments` are returned whole: [1,2] gives [1,2], and {"name":"x"} gives that
  // object.
  return *params;
}

std::string id_key(const Json& id) { return to_json(id); }

}  // namespace quor
