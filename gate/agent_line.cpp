#include "gate/agent_line.h"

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

}  // namespace

AgentLine judge_agent_line(std::string_view line, const RequestForm& form) {
  std::optional<JsonRpcRequest> request = read_request(line, form);
  if (request && beyond_doubt(line, *request)) return {AgentLineKind::Request, std::move(request), {}};
  std::vector<ModelRequest> seen = model_requests(line);
  if (!request) {
    if (seen.empty()) return {};
    return unjudgeable(std::move(seen), nullptr, line);
  }
  for (const ModelRequest& m : seen)
    if (!agrees(m, *request, line)) return unjudgeable(std::move(seen), &*request, line);
  return {AgentLineKind::Request, std::move(request), {}};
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
