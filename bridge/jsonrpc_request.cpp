/*
 * Reads one agent line as a JSON-RPC request, in object or positional array form, with a streaming
 * JsonReader, and builds what the filter needs from it: a tool name, an id key, a capture payload
 * and a block reply. While reading, params is only skimmed: its text span and each of its
 * top-level "name" members are noted in ParamsSeen. read_jsonrpc_request parses that span in full
 * afterwards, but only for tools/call. Ids are written with sorted keys, so an id whose members
 * come in another order gives the same key text.
 */
#include "bridge/jsonrpc_request.h"

namespace quor {

namespace {

// Ids are written as a generic JSON value: object members in sorted order.
constexpr JsonWriteOptions kIdForm{.pretty = false, .sort_keys = true};

// What the reader notes of `params` while it only checks it.
struct ParamsSeen {
  // Span of params within the line, from its first byte to just past its end; empty when no params
  // member was read.
  std::string_view text;
  bool object = false;
  // Count of top-level "name" members in an object params; a tools/call with more than one is
  // refused.
  int names = 0;
  // Value of the last such member; stays null when there is none.
  Json last_name;
};

// Consumes `"key":` and leaves the reader at the value; nullopt when the next byte is not a quote,
// the string cannot be read, or no colon follows.
std::optional<std::string> member_name(JsonReader& reader) {
  if (reader.peek() != '"') return std::nullopt;
  auto key = reader.read_string();
  if (!key || reader.peek() != ':') return std::nullopt;
  reader.advance();
  return std::move(*key);
}

// Walks params without building it, except each top-level "name" value, which is read whole.
// Members are read at depth + 1 because params itself sits at depth. A params that is not an
// object is skipped, and only its text span is noted.
bool skim_params(JsonReader& reader, std::string_view line, size_t depth, ParamsSeen& seen) {
  int c = reader.peek();
  // Taken before the value so the substr on the last line covers all of params; offsets index into
  // line because the reader was built on it.
  size_t start = reader.offset();
  if (c == '{') {
    if (!reader.enter(depth)) return false;
    reader.advance();
    seen.object = true;
    if (reader.peek() == '}') {
      reader.advance();
    } else {
      for (;;) {
        auto name = member_name(reader);
        if (!name) return false;
        if (*name == "name") {
          auto value = reader.read_value(depth + 1);
          if (!value) return false;
          ++seen.names;
          seen.last_name = std::move(*value);
        } else if (!reader.skip_value(depth + 1)) {
          return false;
        }
        // A false value means the closing brace ended the object; an empty optional means neither
        // a comma nor the brace followed.
        auto more = reader.next_item('}');
        if (!more) return false;
        if (!*more) break;
      }
    }
  } else if (!reader.skip_value(depth)) {
    return false;
  }
  seen.text = line.substr(start, reader.offset() - start);
  return true;
}

// Reads a full value at depth 1 (an element or member of the top-level value) and accepts it only
// when it is a string.
std::optional<std::string> string_value(JsonReader& reader) {
  auto value = reader.read_value(1);
  if (!value || !value->is_string()) return std::nullopt;
  return std::move(value->as_string());
}

// Positional form [jsonrpc, id, method, params]: the index picks the slot, and a fifth element
// makes the line unreadable.
bool read_array_form(JsonReader& reader, std::string_view line, JsonRpcRequest& req, ParamsSeen& params) {
  if (!reader.enter(0)) return false;
  reader.advance();
  size_t count = 0;
  if (reader.peek() == ']') {
    reader.advance();
  } else {
    for (;; ++count) {
      if (count == 0 || count == 2) {
        auto text = string_value(reader);
        if (!text) return false;
        (count == 0 ? req.jsonrpc : req.method) = std::move(*text);
      } else if (count == 1) {
        auto id = reader.read_value(1);
        if (!id) return false;
        req.id = std::move(*id);
      } else if (count == 3) {
        if (!skim_params(reader, line, 1, params)) return false;
      } else {
        return false;
      }
      auto more = reader.next_item(']');
      if (!more) return false;
      if (!*more) break;
    }
    // The break skips the loop's ++count for the last element, so this turns the last index into
    // the element count: ["2.0",1,"ping"] breaks at 2 and ends at 3, which passes the check; []
    // stays 0 and fails.
    ++count;
  }
  return count >= 3;
}

// Object form: members are read by name in any order. Each of the four may appear at most once,
// and any other member is skipped.
bool read_object_form(JsonReader& reader, std::string_view line, JsonRpcRequest& req, ParamsSeen& params) {
  if (!reader.enter(0)) return false;
  reader.advance();
  bool seen_jsonrpc = false, seen_id = false, seen_method = false, seen_params = false;
  if (reader.peek() == '}') {
    reader.advance();
    return false;  // no jsonrpc, no method
  }
  for (;;) {
    auto name = member_name(reader);
    if (!name) return false;
    if (*name == "jsonrpc") {
      auto text = string_value(reader);
      if (seen_jsonrpc || !text) return false;
      seen_jsonrpc = true;
      req.jsonrpc = std::move(*text);
    } else if (*name == "id") {
      auto id = reader.read_value(1);
      if (seen_id || !id) return false;
      seen_id = true;
      req.id = std::move(*id);
    } else if (*name == "method") {
      auto text = string_value(reader);
      if (seen_method || !text) return false;
      seen_method = true;
      req.method = std::move(*text);
    } else if (*name == "params") {
      if (seen_params || !skim_params(reader, line, 1, params)) return false;
      seen_params = true;
    } else if (!reader.skip_value(1)) {
      return false;
    }
    auto more = reader.next_item('}');
    if (!more) return false;
    if (!*more) break;
  }
  // id and params are optional; a missing id leaves req.id null.
  return seen_jsonrpc && seen_method;
}

}  // namespace

std::optional<JsonRpcRequest> read_jsonrpc_request(std::string_view line) {
  JsonReader reader(line);
  JsonRpcRequest req;
  ParamsSeen params;
  int c = reader.peek();
  // A line that starts with neither '[' nor '{' reads nothing and is refused.
  bool read = c == '[' ? read_array_form(reader, line, req, params)
                       : c == '{' && read_object_form(reader, line, req, params);
  // Rejects anything after the value, such as a second object on the same line.
  if (!read || !reader.at_end()) return std::nullopt;
  if (req.method == "tools/call") {
    // Two tool names in a call: a server may act on the one we did not check.
    if (params.names > 1) return std::nullopt;
    if (!params.text.empty()) {
      // A second parse of the skimmed span builds the whole params; if it fails, the request is
      // unreadable.
      auto whole = parse_json(params.text);
      if (!whole) return std::nullopt;
      req.params = std::move(*whole);
    }
  } else if (params.object) {
    JsonObject kept;
    if (params.names > 0) kept.emplace_back("name", std::move(params.last_name));
    req.params = Json(std::move(kept));
  }
  return req;
}

namespace {

// A generic reader keeps the last of repeated members.
const Json* last_member(const Json& object, std::string_view name) {
  // Returning the last match keeps request_tool_name in agreement with the last "name" that
  // skim_params kept.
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

// Compact JSON text, so id 7 becomes 7 and id "7" becomes "7" with its quotes: the two give
// distinct keys.
std::string request_id_key(const Json& id) { return to_json(id, kIdForm); }

// Returns params itself, which may be null, when it has no "arguments" member.
Json capture_payload(const Json& params) {
  if (const Json* args = last_member(params, "arguments")) return *args;
  return params;
}

// Example: tool "rm", reason "is not allowed", manifest "fs" gives the message "quor: tool 'rm' is
// not allowed for 'fs'" under code -32600. The id is echoed in the same sorted compact form used
// for keys.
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
