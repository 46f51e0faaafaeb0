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

// The block path, in its order: log, report, row and capture, answer. Whether
// to capture is asked only once the row is written; `payload` makes the bytes.
Status block_call(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                  std::string_view reason, const std::vector<Json>& ids,
                  const std::function<std::string()>& payload, const LineWriters& out) {
  const std::string tool_text = tool.value_or(std::string());
  // Lines already handled go out before anything that may wait.
  if (Status st = out.flush(); !st) return st;
  log_event(LogLevel::Warn, "quor_shim", "tool call BLOCKED by manifest whitelist",
            {{"server_id", state.server_id}, {"tool", tool_text}});
  report_to_daemon(state, method, tool, "manifest", "blocked", std::nullopt);
  auto row = append_gate_row(state.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                             blocked_call_details(state.identity, state.server_id, method, tool_text));
  if (row && capture_enabled_now(state)) capture_call(*row, payload());
  for (const Json& id : ids) {
    std::string reply = block_reply(id, block_message(tool_text, reason, state.server_id), BlockReplyForm::SortedKeys);
    if (Status st = out.to_agent(reply); !st) return st;
  }
  return {};
}

// A request the server answers and nothing waits for: reported, then forwarded.
Status report_and_forward(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                          std::string_view line, const LineWriters& out) {
  // Only a daemon exchange may wait here.
  if (state.daemon != nullptr) {
    if (Status st = out.flush(); !st) return st;
  }
  report_to_daemon(state, method, tool, "audit", "allowed", std::nullopt);
  return out.to_server(line);
}

std::vector<Json> id_list(const std::optional<Json>& id) {
  if (!id) return {};
  return {*id};
}

}  // namespace

Status handle_agent_line(ShimState& state, std::string_view line, const LineWriters& out) {
  AgentLine judged = judge_agent_line(line, kShimRequestForm);
  if (judged.kind == AgentLineKind::NotARequest) return out.to_server(line);
  if (judged.kind == AgentLineKind::Unjudgeable) {
    // What was sent is all there is to keep of its arguments.
    auto whole_line = [line] { return std::string(line); };
    // Every request some reader sees is blocked, and each id answered once.
    std::vector<std::string> answered;
    for (const SeenRequest& r : judged.seen) {
      if (Status st = block_call(state, r.method.value_or(std::string()), r.tool, kUnreadableRequest,
                                 ids_to_answer(r, answered), whole_line, out);
          !st)
        return st;
    }
    return {};
  }
  std::optional<JsonRpcRequest>& request = judged.request;

  if (request->method != kToolsCall) return report_and_forward(state, request->method, std::nullopt, line, out);

  std::optional<std::string> tool = std::move(request->tool);
  const std::string tool_text = tool.value_or(std::string());
  if (auto reason = tool_call_block_reason(*state.policy, state.identity, state.whitelist, tool_text)) {
    auto arguments = [&request] { return capture_payload(*request); };
    return block_call(state, request->method, tool, *reason, id_list(request->id), arguments, out);
  }

  if (!request->id) return report_and_forward(state, request->method, tool, line, out);

  PendingCall call;
  call.method = request->method;
  call.tool = std::move(tool);
  if (capture_enabled_now(state)) call.captured_arguments = capture_payload(*request);
  std::vector<std::string> forgotten;
  PendingCall& remembered = state.pending.remember(request_id_key(*request->id), std::move(call), &forgotten);
  remembered.start_ms = now_ms(state);
  for (const std::string& id : forgotten)
    log_event(LogLevel::Warn, "quor_shim", kPendingCallForgotten, {{"server_id", state.server_id}, {"id", id}});
  return out.to_server(line);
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
