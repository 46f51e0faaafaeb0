#include "gate/agent_line.h"

#include <algorithm>

namespace quor {

namespace {

// What every reader reads alike in a line it reads as strictly as we do.
// Only hidden line ends, names in another case or repeated, and arrays (a
// batch, or another order by position) can make readers part ways.
bool beyond_doubt(std::string_view line, const JsonRpcRequest& request) {
  return !request.names_in_doubt && request.text.front() != '[' && !has_hidden_line_end(line);
}

std::optional<std::string> id_key_of(const std::optional<Json>& id) {
  if (!id) return std::nullopt;
  if (id->is_string() || id->is_number()) return request_id_key(*id);
  return "?";
}

// The same request as the strict reading, at the same place in the line, or
// no request to any reader.
bool agrees(const ModelRequest& seen, const JsonRpcRequest& request, std::string_view line) {
  if (!seen.names_method) return true;
  if (seen.ambiguous || !request.has_method) return false;
  size_t begin = static_cast<size_t>(request.text.data() - line.data());
  if (seen.begin != begin || seen.end != begin + request.text.size()) return false;
  if (seen.seen.method != request.method || seen.id_key != id_key_of(request.id)) return false;
  return request.method != kToolsCall || seen.seen.tool == request.tool;
}

// Every request seen; the strict reading's id, which may be of any type, is
// answered as well when a reader sees a request where it stands.
AgentLine unjudgeable(std::vector<ModelRequest> seen, const JsonRpcRequest* request, std::string_view line) {
  AgentLine out;
  out.kind = AgentLineKind::Unjudgeable;
  for (ModelRequest& m : seen) {
    if (request != nullptr && request->id && m.begin == static_cast<size_t>(request->text.data() - line.data()) &&
        m.seen.id != request->id)
      m.seen.other_ids.push_back(*request->id);
    out.seen.push_back(std::move(m.seen));
  }
  return out;
}

// The outer object's members as far as they read cleanly.
struct TopMembers {
  std::optional<Json> id;  // the one spelled so
  int ids = 0;             // names a reader folds to id
  bool method = false;     // a name a reader folds to method
  bool result_or_error = false;
  // Read up to where the object closes or the text ends: nothing follows
  // that a reader could take for another member.
  bool whole = false;
};

TopMembers top_members(std::string_view text) {
  TopMembers out;
  JsonReader reader(text);
  if (reader.peek() != '{') return out;
  reader.advance();
  if (reader.peek() == '}') return out;
  for (;;) {
    if (reader.peek() != '"') break;
    auto name = reader.read_string();
    if (!name) break;
    MemberMatch m = match_gate_member(*name);
    if (m.member == GateMember::Id) ++out.ids;
    out.method |= m.member == GateMember::Method;
    out.result_or_error |= *name == "result" || *name == "error";
    if (reader.peek() != ':') break;
    reader.advance();
    if (m.member == GateMember::Id && m.exact) {
      auto value = reader.read_value(1);
      if (!value) break;
      out.id = std::move(*value);
    } else if (!reader.skip_value(1)) {
      break;
    }
    auto more = reader.next_item('}');
    if (!more) break;
    if (!*more) {
      out.whole = true;
      return out;
    }
  }
  out.whole = reader.at_end();
  return out;
}

// The id when every reader that reads the object reads that one: exactly
// one name a reader folds to id, spelled so, holding a string or number.
std::optional<Json> certain_id(const TopMembers& m) {
  if (!m.whole || m.ids != 1 || !m.id || !(m.id->is_string() || m.id->is_number())) return std::nullopt;
  return m.id;
}

// The elements of an array of objects, or none when the text is no such
// array. The text is one JSON value already.
std::optional<std::vector<std::string_view>> batch_elements(std::string_view text) {
  if (text.empty() || text.front() != '[') return std::nullopt;
  JsonReader reader(text);
  reader.advance();
  std::vector<std::string_view> out;
  if (reader.peek() == ']') return std::nullopt;
  for (;;) {
    if (reader.peek() != '{') return std::nullopt;
    size_t begin = reader.offset();
    if (!reader.skip_value(1)) return std::nullopt;
    out.push_back(text.substr(begin, reader.offset() - begin));
    auto more = reader.next_item(']');
    if (!more) return std::nullopt;
    if (!*more) return out;
  }
}

// A line strict JSON reads as one value, and its reading in the form, if any.
AgentLine judge_read(std::string_view line, std::optional<JsonRpcRequest> request) {
  AgentLine out;
  if (!request || !beyond_doubt(line, *request)) {
    std::vector<ModelRequest> seen = model_requests(line);
    auto differs = [&](const ModelRequest& m) { return !request || !agrees(m, *request, line); };
    if (std::any_of(seen.begin(), seen.end(), differs))
      out = unjudgeable(std::move(seen), request ? &*request : nullptr, line);
  }
  if (out.kind != AgentLineKind::Unjudgeable && request) {
    out.kind = AgentLineKind::Request;
    out.request = std::move(request);
  }
  out.text = line;
  return out;
}

}  // namespace

AgentLine judge_agent_line(std::string_view line, const RequestForm& form) {
  std::string_view text = trim_request_line(line, form);
  if (text.empty()) return {};
  // Most lines are requests: read as one first, and checked whole only when
  // that fails.
  if (text.front() != '[') {
    if (std::optional<JsonRpcRequest> request = read_request(line, form)) return judge_read(line, std::move(request));
  }
  if (std::optional<JsonError> error = one_json_value_error(text)) {
    AgentLine out;
    out.kind = AgentLineKind::Unreadable;
    out.error = error->to_string();
    out.id = certain_id(top_members(text));
    out.text = text;
    return out;
  }
  if (auto elements = batch_elements(text)) {
    AgentLine out;
    out.kind = AgentLineKind::Batch;
    out.text = text;
    // A piece of the line cut at a lone CR between elements is an element.
    for (std::string_view element : *elements) out.elements.push_back(judge_read(element, read_request(element, form)));
    return out;
  }
  return judge_read(line, text.front() == '[' ? read_request(line, form) : std::nullopt);
}

std::optional<Json> answered_request_id(std::string_view text) {
  TopMembers m = top_members(text);
  if (!m.result_or_error || m.method) return std::nullopt;
  return certain_id(m);
}

std::vector<Json> ids_to_answer(const SeenRequest& request, std::vector<std::string>& answered) {
  std::vector<Json> out;
  auto add = [&](const Json& id) {
    std::string key = request_id_key(id);
    for (const auto& k : answered)
      if (k == key) return;
    answered.push_back(std::move(key));
    out.push_back(id);
  };
  if (request.id) add(*request.id);
  for (const Json& id : request.other_ids) add(id);
  return out;
}

}  // namespace quor
