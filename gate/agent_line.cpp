#include "gate/agent_line.h"

#include <algorithm>
#include <cstdint>

namespace quor {

namespace {

// What every reader reads alike in a line it reads as strictly as we do.
// Only names in another case, cut at a NUL or repeated, and arrays (a batch,
// or another order by position) can make readers part ways.
bool beyond_doubt(const JsonRpcRequest& request) {
  return !request.names_in_doubt && request.text.front() != '[';
}

std::optional<std::string> id_key_of(const std::optional<Json>& id) {
  if (!id) return std::nullopt;
  if (id->is_string() || id->is_number()) return request_id_key(*id);
  return "?";
}

// The same request as the strict reading, at the same place in the line, or
// no request to any reader.
bool agrees(const ModelRequest& seen, const JsonRpcRequest& request, std::string_view line) {
  if (seen.prototype) return false;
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
  // Any depth: a line refused for its depth still has its id read. Only
  // scalars are built.
  JsonReadOptions any_depth = kGateReading;
  any_depth.max_depth = SIZE_MAX;
  JsonReader reader(text, any_depth);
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
    if (m.member == GateMember::Id && m.exact && reader.peek() != '[' && reader.peek() != '{') {
      auto value = reader.read_value(1);
      if (!value) break;
      out.id = std::move(*value);
    } else if (!reader.skip_value(1)) {
      break;
    } else if (m.member == GateMember::Id && m.exact) {
      out.id = Json(JsonArray{});  // no id to answer with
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
  JsonReader reader(text, kGateReading);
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

// A request readers read apart whatever the line around it: each reading is
// blocked.
AgentLine unjudgeable_request(const JsonRpcRequest& request) {
  AgentLine out;
  out.kind = AgentLineKind::Unjudgeable;
  SeenRequest seen;
  if (request.id && (request.id->is_string() || request.id->is_number())) seen.id = request.id;
  seen.method = request.method;
  seen.tool = request.tool;
  out.seen.push_back(std::move(seen));
  return out;
}

// A line strict JSON reads as one value, and its reading in the form, if any.
AgentLine judge_read(std::string_view line, std::optional<JsonRpcRequest> request) {
  AgentLine out;
  if (request && request->unjudgeable) {
    out = unjudgeable_request(*request);
    out.text = line;
    return out;
  }
  if (!request || !beyond_doubt(*request)) {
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

// A CR that no LF follows.
bool has_lone_cr(std::string_view text) {
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1))
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  return false;
}

// What reaches the server of a line strict JSON reads: a raw U+2028, U+2029
// or U+0085 inside a string as its escape and a lone CR as a space, so that
// no reader ends a line inside it; every other byte as it came.
std::string one_reading(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 16);
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    std::string_view rest = line.substr(i);
    if (!in_string) {
      if (c == '"') in_string = true;
      if (c == '\r' && (rest.size() == 1 || rest[1] != '\n')) c = ' ';
      out += c;
    } else if (c == '\\' && rest.size() > 1) {
      out.append(rest.substr(0, 2));
      ++i;
    } else if (rest.starts_with("\xC2\x85")) {
      out += "\\u0085";
      i += 1;
    } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      if (c == '"') in_string = false;
      out += c;
    }
  }
  return out;
}

// The judgement of a line whose value is `text`; `separator` learns whether
// the value holds a line end some reader sees, from the read that covered it.
AgentLine judge_line(std::string_view line, std::string_view text, const RequestForm& form, bool& separator) {
  // Most lines are requests: read as one first, and checked whole only when
  // that fails.
  if (text.front() != '[') {
    if (std::optional<JsonRpcRequest> request = read_request(line, form)) {
      separator |= request->line_separator;
      return judge_read(line, std::move(request));
    }
  }
  bool in_value = false;
  std::optional<JsonError> error = one_json_value_error(text, &in_value);
  separator |= in_value;
  if (error) {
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
    for (std::string_view element : *elements) out.elements.push_back(judge_read(element, read_request(element, form)));
    return out;
  }
  return judge_read(line, text.front() == '[' ? read_request(line, form) : std::nullopt);
}

}  // namespace

AgentLine judge_agent_line(std::string_view line, const RequestForm& form) {
  std::string_view text = trim_request_line(line);
  // Only a lone CR can stand in the white space around the value.
  bool separator = has_lone_cr(line.substr(0, static_cast<size_t>(text.data() - line.data()))) ||
                   has_lone_cr(line.substr(static_cast<size_t>(text.data() - line.data()) + text.size()));
  AgentLine out;
  if (!text.empty()) out = judge_line(line, text, form, separator);
  bool passes = out.kind == AgentLineKind::NotARequest || out.kind == AgentLineKind::Request ||
                out.kind == AgentLineKind::Batch;
  if (separator && passes) out.rewritten = one_reading(line);
  return out;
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
