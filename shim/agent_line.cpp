// The gate: every agent line is read as a request; tool calls are checked
// against the whitelist and the policies before they may reach the server.

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "base/time.h"
#include "shim/audit_details.h"
#include "shim/block_reply.h"
#include "base/lenient_scan.h"
#include "shim/request_reader.h"
#include "shim/shim_report.h"
#include "shim/shim_state.h"
#include "types/capture_writer.h"
#include "types/policy_decision.h"

namespace quor {

namespace {

constexpr std::string_view kToolsCall = "tools/call";

double now_ms(const ShimState& state) { return state.clock_ms ? state.clock_ms() : monotonic_ms(); }

// Lines already handled go out before anything that may wait.
Status flush_before_wait(const ShimWriters& out) { return out.flush ? out.flush() : Status{}; }

// The block path, in its order: log, report, row and capture, answer. Whether
// to capture is asked only once the row is written; `payload` makes the bytes.
Status block_call(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                  std::string_view reason, const std::optional<Json>& id,
                  const std::function<std::string()>& payload, const ShimWriters& out) {
  const std::string tool_text = tool.value_or(std::string());
  if (Status st = flush_before_wait(out); !st) return st;
  log_event(LogLevel::Warn, "quor_shim", "tool call BLOCKED by manifest whitelist",
            {{"server_id", state.server_id}, {"tool", tool_text}});
  report_to_daemon(state, method, tool, "manifest", "blocked", std::nullopt);
  if (state.audit) {
    auto row = append_audit_entry(*state.audit, AuditEventType::Firewall, AuditSeverity::Warn,
                                  blocked_call_details(state.identity, state.server_id, method, tool));
    if (row && capture_enabled_now(state)) (void)write_capture(row->hash, payload());
  }
  if (!id) return {};
  return out.to_agent(block_reply(*id, block_message(tool_text, reason, state.server_id)));
}

}  // namespace

Status handle_agent_line(ShimState& state, std::string_view line, const ShimWriters& out) {
  std::optional<GateRequest> request = read_gate_request(line);
  if (!request) {
    // A line we cannot read but a server might: it never passes unchecked.
    std::vector<LenientRequest> seen = lenient_scan_requests(line);
    if (seen.empty()) return out.to_server(line);
    // What was sent is all there is to keep of its arguments.
    auto whole_line = [line] { return std::string(line); };
    // Every request of a batch is blocked, and answered when it has an id.
    for (const LenientRequest& r : seen) {
      if (Status st = block_call(state, r.method.value_or(std::string()), r.tool, kUnreadableRequest, r.id,
                                 whole_line, out);
          !st)
        return st;
    }
    return {};
  }

  if (request->method != kToolsCall) {
    if (state.daemon != nullptr) {
      if (Status st = flush_before_wait(out); !st) return st;
    }
    report_to_daemon(state, request->method, std::nullopt, "audit", "allowed", std::nullopt);
    return out.to_server(line);
  }

  std::optional<std::string> tool = std::move(request->tool);
  const std::string tool_text = tool.value_or(std::string());
  // Asked for every call, also when the whitelist alone decides.
  auto policy = state.policy->current();
  std::optional<std::string> reason =
      check_policy(*policy, tool_text, state.identity.session_id, state.identity.client);
  bool listed = state.whitelist.empty() ||
                std::find(state.whitelist.begin(), state.whitelist.end(), tool_text) != state.whitelist.end();
  if (reason || !listed) {
    std::string why = reason ? *reason : std::string(kNotInManifest);
    auto arguments = [&request] { return to_json(request_arguments(gate_request_params(*request))); };
    return block_call(state, request->method, tool, why, request->id, arguments, out);
  }

  if (!request->id) {
    if (state.daemon != nullptr) {
      if (Status st = flush_before_wait(out); !st) return st;
    }
    report_to_daemon(state, kToolsCall, tool, "audit", "allowed", std::nullopt);
    return out.to_server(line);
  }

  PendingCall call;
  call.method = request->method;
  call.tool = std::move(tool);
  if (capture_enabled_now(state)) call.arguments = to_json(request_arguments(gate_request_params(*request)));
  PendingCall& remembered = state.pending.remember(id_key(*request->id), std::move(call));
  remembered.start_ms = now_ms(state);
  return out.to_server(line);
}

}  // namespace quor
