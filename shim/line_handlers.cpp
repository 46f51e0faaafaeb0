// The gate: every agent line is read as a request; tool calls are checked
// against the whitelist and the policies before they may reach the server.
// Server lines pass unchanged; a response to a remembered call is reported,
// audited and captured first.

#include "shim/line_handlers.h"

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "gate/agent_line.h"
#include "gate/audit_details.h"
#include "gate/block_reply.h"
#include "gate/gate_checks.h"
#include "gate/request_reader.h"
#include "shim/shim_report.h"

namespace quor {

namespace {

double now_ms(const ShimState& state) { return state.clock_ms ? state.clock_ms() : monotonic_ms(); }

constexpr BlockReplyForm kForm = BlockReplyForm::SortedKeys;

// Replies to one line, written once its line is handled: each on a line of
// its own, or a batch's as one array.
struct Replies {
  std::vector<std::string> objects;
  Status write(const LineWriters& out, bool batch) const {
    if (batch) return objects.empty() ? Status() : out.to_agent(batch_reply(objects));
    for (const std::string& o : objects)
      if (Status st = out.to_agent(o + "\n"); !st) return st;
    return {};
  }
};

// The block path, in its order: log, report, row and capture, answer. Whether
// to capture is asked only once the row is written; `payload` makes the bytes.
Status block_call(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                  std::string_view reason, const std::vector<Json>& ids,
                  const std::function<std::string()>& payload, const LineWriters& out, Replies& replies) {
  const std::string tool_text = tool.value_or(std::string());
  // Lines already handled go out before anything that may wait.
  if (Status st = out.flush(); !st) return st;
  log_event(LogLevel::Warn, "quor_shim", "tool call BLOCKED by manifest whitelist",
            {{"server_id", state.server_id}, {"tool", tool_text}});
  report_to_daemon(state, method, tool, "manifest", "blocked", std::nullopt);
  auto row = append_gate_row(state.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                             blocked_call_details(state.identity, state.server_id, method, tool_text));
  if (row && capture_enabled_now(state)) capture_call(*row, payload());
  for (const Json& id : ids)
    replies.objects.push_back(error_reply(id, kBlockedCode, block_message(tool_text, reason, state.server_id), kForm));
  return {};
}

// Anything else held back: logged, reported and audited with its reason.
Status refuse(ShimState& state, std::string_view log_message, const LogFields& fields, std::string_view method,
              const std::optional<std::string>& tool, std::string_view reason, const LineWriters& out) {
  if (Status st = out.flush(); !st) return st;
  log_event(LogLevel::Warn, "quor_shim", log_message, fields);
  report_to_daemon(state, method, tool, "manifest", "blocked", std::nullopt);
  (void)append_gate_row(state.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                        refused_details(state.identity, state.server_id, method, tool.value_or(std::string()), reason));
  return {};
}

// An answer of the agent held back leaves the server's request answered.
Status answer_server(const ShimState& state, std::string_view text, const LineWriters& out) {
  std::optional<std::string> reply = held_answer_reply(text, state.server_id, kForm);
  return reply ? out.to_server(*reply) : Status();
}

// A line strict JSON cannot read never reaches the server; it is answered as
// a JSON-RPC server answers what it cannot parse.
Status refuse_line(ShimState& state, const AgentLine& judged, const LineWriters& out) {
  if (Status st = refuse(state, kLineRefused, {{"server_id", state.server_id}, {"error", judged.error}}, "",
                         std::nullopt, unreadable_line_reason(judged.error), out);
      !st)
    return st;
  if (Status st = out.to_agent(error_reply(judged.id.value_or(Json()), kParseErrorCode,
                                           refused_line_message(state.server_id), kForm) +
                               "\n");
      !st)
    return st;
  return answer_server(state, judged.text, out);
}

std::vector<Json> id_list(const std::optional<Json>& id) {
  if (!id) return {};
  return {*id};
}

// Every request some reader sees is blocked, and each id answered once.
Status block_unjudgeable(ShimState& state, const AgentLine& judged, std::string_view line, const LineWriters& out,
                         std::vector<std::string>& answered, Replies& replies) {
  // What was sent is all there is to keep of its arguments.
  auto whole_line = [line] { return std::string(line); };
  for (const SeenRequest& r : judged.seen) {
    if (Status st = block_call(state, r.method.value_or(std::string()), r.tool, kUnreadableRequest,
                               ids_to_answer(r, answered), whole_line, out, replies);
        !st)
      return st;
  }
  return {};
}

// What an allowed request leaves before it goes to the server: a report, or
// the call remembered until its answer comes.
void pass_request(ShimState& state, JsonRpcRequest& request, const LineWriters& out, Status& flushed) {
  bool call = request.method == kToolsCall;
  if (!call || !request.id) {
    // Only a daemon exchange may wait here.
    if (state.daemon != nullptr && flushed.ok()) flushed = out.flush();
    std::optional<std::string> tool;
    if (call) tool = request.tool;
    report_to_daemon(state, request.method, tool, "audit", "allowed", std::nullopt);
    return;
  }
  PendingCall pending;
  pending.method = request.method;
  pending.tool = request.tool;
  if (capture_enabled_now(state)) pending.captured_arguments = capture_payload(request);
  std::vector<std::string> forgotten;
  PendingCall& remembered = state.pending.remember(request_id_key(*request.id), std::move(pending), &forgotten);
  remembered.start_ms = now_ms(state);
  for (const std::string& id : forgotten)
    log_event(LogLevel::Warn, "quor_shim", kPendingCallForgotten, {{"server_id", state.server_id}, {"id", id}});
}

// A batch passes whole when each element may pass; otherwise nothing of it
// reaches the server, and each request with an id is told why.
Status handle_batch(ShimState& state, AgentLine& batch, std::string_view line, const LineWriters& out) {
  std::vector<std::optional<std::string>> reasons;
  bool blocked = false;
  for (const AgentLine& e : batch.elements) {
    reasons.push_back(line_block_reason(e, *state.policy, state.identity, state.whitelist));
    blocked |= reasons.back().has_value();
  }
  if (!blocked) {
    Status flushed;
    for (AgentLine& e : batch.elements)
      if (e.kind == AgentLineKind::Request) pass_request(state, *e.request, out, flushed);
    if (!flushed) return flushed;
    return out.to_server(batch.forwarded(line));
  }
  Replies replies;
  std::vector<std::string> answered;
  for (size_t i = 0; i < batch.elements.size(); ++i) {
    AgentLine& e = batch.elements[i];
    Status st;
    if (e.kind == AgentLineKind::Unjudgeable) {
      st = block_unjudgeable(state, e, line, out, answered, replies);
    } else if (reasons[i]) {
      const JsonRpcRequest& r = *e.request;
      st = block_call(state, r.method, r.tool, *reasons[i], id_list(r.id), [&r] { return capture_payload(r); }, out,
                      replies);
    } else {
      std::string method = e.request ? e.request->method : std::string();
      std::optional<std::string> tool = e.request && method == kToolsCall ? e.request->tool : std::nullopt;
      st = refuse(state, kHeldWithItsBatch, {{"server_id", state.server_id}, {"method", method}}, method, tool,
                  kHeldWithBatchReason, out);
      // An answer of the agent in it is the server's to hear of, below.
      if (st && e.request && e.request->has_method && e.request->id)
        replies.objects.push_back(error_reply(*e.request->id, kBlockedCode, held_with_batch_message(state.server_id), kForm));
    }
    if (st) st = answer_server(state, e.text, out);
    if (!st) return st;
  }
  return replies.write(out, true);
}

}  // namespace

Status handle_agent_line(ShimState& state, std::string_view line, const LineWriters& out) {
  AgentLine judged = judge_agent_line(line, kShimRequestForm);
  switch (judged.kind) {
    case AgentLineKind::NotARequest: return out.to_server(judged.forwarded(line));
    case AgentLineKind::Unreadable: return refuse_line(state, judged, out);
    case AgentLineKind::Batch: return handle_batch(state, judged, line, out);
    case AgentLineKind::Unjudgeable: {
      Replies replies;
      std::vector<std::string> answered;
      if (Status st = block_unjudgeable(state, judged, line, out, answered, replies); !st) return st;
      if (Status st = replies.write(out, false); !st) return st;
      return answer_server(state, judged.text, out);
    }
    case AgentLineKind::Request: break;
  }
  JsonRpcRequest& request = *judged.request;
  if (request.method == kToolsCall) {
    if (auto reason = tool_call_block_reason(*state.policy, state.identity, state.whitelist, request.tool)) {
      Replies replies;
      if (Status st = block_call(state, request.method, request.tool, *reason, id_list(request.id),
                                 [&request] { return capture_payload(request); }, out, replies);
          !st)
        return st;
      return replies.write(out, false);
    }
  }
  Status flushed;
  pass_request(state, request, out, flushed);
  if (!flushed) return flushed;
  return out.to_server(judged.forwarded(line));
}

Status handle_server_line(ShimState& state, std::string_view line, const LineWriters& out) {
  // With nothing remembered no line can match: spare the parse.
  if (state.pending.empty()) return out.to_agent(line);
  std::optional<std::string> key = response_id_key(trim_unicode_white_space(line));
  if (!key) return out.to_agent(line);
  std::optional<PendingCall> call = state.pending.take(*key);
  if (!call) return out.to_agent(line);

  if (Status st = out.flush(); !st) return st;
  double latency = std::max(0.0, now_ms(state) - call->start_ms);
  report_to_daemon(state, call->method, call->tool, "audit", "allowed", latency);
  audit_answered_call(state.audit.get(), state.identity, state.server_id, *call, latency);
  return out.to_agent(line);
}

}  // namespace quor
