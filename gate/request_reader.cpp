/*
 * Reads one agent line as a JSON-RPC request in a single pass, building only the id, method,
 * jsonrpc and params' `name`; every other value is checked and skipped. RequestWalker picks the
 * object or array form from the first character. The RequestForm says which array position holds
 * which member and whether jsonrpc and method are required. While walking it counts request
 * members and notes member names another reader could read differently, then marks the request
 * unjudgeable or its names in doubt. The free helpers rebuild params from its kept text, pick the
 * last of repeated members, and turn ids into sorted compact JSON keys.
 */
#include "gate/request_reader.h"

#include <vector>

#include "gate/model_reading.h"

namespace quor {

namespace {

// How often each request member was seen, for the forms that allow other
// names to repeat.
struct MemberCounts {
  int jsonrpc = 0;
  int id = 0;
  int method = 0;
  int params = 0;
  // Counted for every object params, but only a tools/call rejects more than one.
  int names = 0;  // `name` members of an object params
};

// Holds the state of one walk: the reader's position, the request being filled and the counts.
// walk() moves request_ out, so it is used once per walker.
class RequestWalker {
 public:
  RequestWalker(std::string_view text, const RequestForm& form)
      : text_(text), form_(form), reader_(text, kGateReading) {}

  std::optional<JsonRpcRequest> walk() {
    int c = reader_.peek();
    size_t begin = reader_.offset();
    // Only an object or an array can be a request; any other first character leaves read false.
    bool read = c == '{' ? walk_object() : c == '[' && walk_array();
    if (!read) return std::nullopt;
    // The text spans only the value read, from its first character to where the reader stopped.
    request_.text = text_.substr(begin, reader_.offset() - begin);
    // Anything after the one value, such as a second value, makes the line unreadable.
    if (!reader_.at_end()) return std::nullopt;
    // Two tool names in a call: a server may act on the one not checked.
    bool call = request_.method == kToolsCall;
    if (call && counts_.names > 1) return std::nullopt;
    // This is a flag, not a failure: the request is still returned with its id and method.
    // Surrogates in the tool name or in a params member name count only for tools/call; a
    // surrogate in a request member name, or a control character or surrogate in the method,
    // counts for every method.
    request_.unjudgeable = has_control_character(request_.method) || has_lone_surrogate(request_.method) ||
                           lone_surrogate_name_ || (call && (lone_surrogate_params_name_ ||
                                                             (request_.tool && has_lone_surrogate(*request_.tool))));
    request_.line_separator = reader_.saw_line_separator();
    return std::move(request_);
  }

 private:
  // A member name and its colon; false when malformed.
  bool member_name(std::string& name) {
    // Names must be double-quoted, so a bare or single-quoted JSON5 name fails here and the line
    // is unreadable.
    if (reader_.peek() != '"') return false;
    auto key = reader_.read_string();
    if (!key) return false;
    name = std::move(*key);
    if (reader_.peek() != ':') return false;
    reader_.advance();
    return true;
  }

  // The object at the current position, at `depth`: `member` reads the value
  // of each member once its name and colon are read.
  template <typename OnMember>
  bool read_members(size_t depth, OnMember member) {
    // enter(depth) is called before the brace is consumed, and its failure ends the walk.
    if (!reader_.enter(depth)) return false;
    reader_.advance();
    if (reader_.peek() == '}') {
      reader_.advance();
      return true;
    }
    for (;;) {
      std::string name;
      // The callback must consume the member's value; returning false for a malformed or rejected
      // value ends the whole object.
      if (!member_name(name) || !member(name)) return false;
      // None means malformed text, true means another member follows, false means the object
      // closed.
      auto more = reader_.next_item('}');
      if (!more) return false;
      if (!*more) return true;
    }
  }

  // Notes accumulate and never clear. An inexact match of id, method or params puts names in
  // doubt, but an inexact jsonrpc does not.
  void note_request_member(std::string_view name) {
    lone_surrogate_name_ |= has_lone_surrogate(name);
    MemberMatch m = match_gate_member(name);
    if (!m.exact && (m.member == GateMember::Id || m.member == GateMember::Method || m.member == GateMember::Params))
      request_.names_in_doubt = true;
    if (m.member == GateMember::Proto) request_.names_in_doubt = true;
  }

  // A repeated exact `arguments` puts names in doubt because readers keep different ones; a
  // repeated `name` is left to counts_.names.
  void note_params_member(std::string_view name) {
    lone_surrogate_params_name_ |= has_lone_surrogate(name);
    MemberMatch m = match_gate_member(name);
    if (m.member == GateMember::Arguments && m.exact && ++arguments_ > 1) request_.names_in_doubt = true;
    if (!m.exact && (m.member == GateMember::Name || m.member == GateMember::Arguments)) request_.names_in_doubt = true;
    if (m.member == GateMember::Proto) request_.names_in_doubt = true;
  }

  // Applies JsonRpcRequest's rule that a null id counts as absent.
  static std::optional<Json> present(Json value) {
    if (value.is_null()) return std::nullopt;
    return value;
  }

  // Marks an element as a request, which in a form that treats such arrays as batches rejects the
  // line.
  static bool is_request_object(const Json& value) { return value.is_object() && value.find("method") != nullptr; }

  // A method that is not a string fails the whole line instead of counting as absent.
  bool read_method() {
    auto value = reader_.read_value(1);
    if (!value || !value->is_string()) return false;
    ++counts_.method;
    request_.has_method = true;
    request_.method = std::move(value->as_string());
    return true;
  }

  bool read_jsonrpc() {
    auto value = reader_.read_value(1);
    if (!value || !value->is_string()) return false;
    ++counts_.jsonrpc;
    request_.jsonrpc = std::move(value->as_string());
    return true;
  }

  // `params` at `depth`: its text, and its `name` when it is an object.
  bool read_params(size_t depth, bool& has_method) {
    int c = reader_.peek();
    size_t start = reader_.offset();
    has_method = false;
    // Counted on every call, so a second params member makes walk_object reject the line.
    ++counts_.params;
    if (c == '{') {
      bool read = read_members(depth, [&](const std::string& name) {
        note_params_member(name);
        // Only the exact `method` spelling sets has_method, and every member other than `name` is
        // skipped without being built.
        if (name != "name") {
          if (name == "method") has_method = true;
          return reader_.skip_value(depth + 1).ok();
        }
        auto value = reader_.read_value(depth + 1);
        if (!value) return false;
        ++counts_.names;
        // Each `name` replaces the tool set before it, so the last one wins; a name that is not a
        // string leaves tool empty.
        request_.tool.reset();
        if (value->is_string()) request_.tool = std::move(value->as_string());
        return true;
      });
      if (!read) return false;
    } else if (!reader_.skip_value(depth)) {
      return false;
    }
    // JSON null counts as absent.
    if (c != 'n') request_.params_text = text_.substr(start, reader_.offset() - start);
    return true;
  }

  bool walk_object() {
    bool read = read_members(0, [&](const std::string& name) {
      note_request_member(name);
      if (name == "id") {
        auto value = reader_.read_value(1);
        if (!value) return false;
        ++counts_.id;
        // A null id becomes absent but still counts toward the repeat check.
        request_.id = present(std::move(*value));
        return true;
      }
      if (name == "method") return read_method();
      if (name == "params") {
        bool has_method = false;
        return read_params(1, has_method);
      }
      // In the shim's form jsonrpc is skipped like any unknown member, so it is neither counted
      // nor checked.
      if (name == "jsonrpc" && form_.jsonrpc_and_method_required) return read_jsonrpc();
      return reader_.skip_value(1).ok();
    });
    if (!read) return false;
    // Every repeated request member is rejected, whichever value another reader would keep.
    if (counts_.jsonrpc > 1 || counts_.id > 1 || counts_.method > 1 || counts_.params > 1) return false;
    // In the bridge form jsonrpc and method must each appear exactly once; id and params stay
    // optional.
    if (form_.jsonrpc_and_method_required) return counts_.jsonrpc == 1 && counts_.method == 1;
    return true;
  }

  // Elements are matched by position. With the shim's defaults (id 0, method 1, params 2, at most
  // 3), [1,"tools/call",{"name":"x"}] gives id 1, method tools/call and tool x.
  bool walk_array() {
    if (!reader_.enter(0)) return false;
    reader_.advance();
    size_t count = 0;
    if (reader_.peek() == ']') {
      reader_.advance();
    } else {
      for (;; ++count) {
        // count is the index of the element about to be read, so the shim's form fails on a fourth
        // element.
        if (count >= form_.max_elements) return false;
        bool ok = true;
        if (count == form_.params_at) {
          bool has_method = false;
          // In the shim's form, a params object with a `method` member marks a batch, so it fails
          // here.
          ok = read_params(1, has_method) && !(form_.array_with_request_is_batch && has_method);
        } else if (count == form_.jsonrpc_at) {
          ok = read_jsonrpc();
        } else if (count == form_.id_at || count == form_.method_at) {
          // Read whole first: an element that is a request makes a batch.
          auto value = reader_.read_value(1);
          ok = value && !(form_.array_with_request_is_batch && is_request_object(*value));
          if (ok && count == form_.id_at) {
            request_.id = present(std::move(*value));
          } else if (ok) {
            // In the array form the method must also be a string.
            ok = value->is_string();
            if (ok) {
              request_.has_method = true;
              request_.method = std::move(value->as_string());
            }
          }
        } else {
          ok = reader_.skip_value(1).ok();
        }
        if (!ok) return false;
        auto more = reader_.next_item(']');
        if (!more) return false;
        if (!*more) break;
      }
      // The loop breaks before its increment, so this turns the last index into a count: three
      // elements end at index 2, then count 3.
      ++count;
    }
    // The bridge form needs at least jsonrpc, id and method; under the shim's minimum of 0, an
    // empty array passes.
    return count >= form_.min_elements;
  }

  // The request's text and params_text are views into this text, so the caller's line must outlive
  // the request.
  std::string_view text_;
  const RequestForm& form_;
  JsonReader reader_;
  JsonRpcRequest request_;
  MemberCounts counts_;
  int arguments_ = 0;
  bool lone_surrogate_name_ = false;
  bool lone_surrogate_params_name_ = false;
};

// A generic reader keeps the last of repeated members.
const Json* last_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.first == name) found = &m.second;
  return found;
}

// Sorted keys give equal objects one text whatever their member order.
constexpr JsonWriteOptions kSorted{.pretty = false, .sort_keys = true};

}  // namespace

// Matches bytes below 0x20 and DEL. Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so
// none of them matches.
bool has_control_character(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// In generalized UTF-8 a surrogate is 0xED followed by a byte of 0xA0 or more. A lower second byte
// is an ordinary character below U+D800.
bool has_lone_surrogate(std::string_view text) {
  for (size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1))
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  return false;
}

std::string_view trim_request_line(std::string_view line) {
  size_t begin = line.find_first_not_of(" \t\r\n");
  // A line of only white space gives an empty view at its end.
  if (begin == std::string_view::npos) return line.substr(line.size());
  return line.substr(begin, line.find_last_not_of(" \t\r\n") + 1 - begin);
}

std::optional<JsonError> one_json_value_error(std::string_view text, bool* line_separator) {
  JsonReader reader(text, kGateReading);
  // The value is skipped, not built, so only its grammar and depth are checked; line_separator is
  // set only on success.
  if (auto skipped = reader.skip_value(); !skipped) return std::move(skipped).error();
  if (!reader.at_end()) return reader.peek_error("trailing characters");
  if (line_separator != nullptr) *line_separator = reader.saw_line_separator();
  return std::nullopt;
}

std::optional<JsonRpcRequest> read_request(std::string_view line, const RequestForm& form) {
  return RequestWalker(trim_request_line(line), form).walk();
}

std::optional<Json> request_params(const JsonRpcRequest& request) {
  // Empty text stands for params absent or null, so both give none.
  if (request.params_text.empty()) return std::nullopt;
  // Already checked under the same rules: this cannot fail.
  auto params = parse_json(request.params_text, kGateReading);
  if (!params) return std::nullopt;
  return std::move(*params);
}

std::optional<std::string> request_tool_name(const std::optional<Json>& params) {
  if (!params) return std::nullopt;
  const Json* name = last_member(*params, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return name->as_string();
}

Json request_arguments(const std::optional<Json>& params) {
  if (!params) return Json();
  // When params is not an object, or has no `arguments`, the whole params is captured.
  if (const Json* args = last_member(*params, "arguments")) return *args;
  return *params;
}

std::string capture_payload(const JsonRpcRequest& request) {
  // Without params this writes null; with params, the value is rebuilt from its text before it is
  // written.
  return to_json(request_arguments(request_params(request)), kSorted);
}

std::string request_id_key(const Json& id) { return to_json(id, kSorted); }

std::optional<std::string> response_id_key(std::string_view text) {
  // Cheap test first: most server lines are large results, and an id member
  // is spelled "id" unless escaped.
  if (text.find("\"id\"") == std::string_view::npos && text.find("\\u") == std::string_view::npos)
    return std::nullopt;
  // A generic reader, the agent's among them, keeps the last of repeated
  // members; only the id is built.
  std::optional<Json> id = find_json_member(text, "id", JsonMemberPick::Last, kGateReading);
  // A line with no id member gives none, so no pending call is matched.
  if (!id) return std::nullopt;
  return request_id_key(*id);
}

}  // namespace quor
