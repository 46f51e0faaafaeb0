/*
 * Joins the shim state to the audit trail and the capture settings: each report extends the
 * in-memory chain first, and reaches the daemon only when a client is set.
 */
#include "shim/shim_report.h"

#include "gate/gate_checks.h"

namespace quor {

void report_to_daemon(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                      std::string_view gate, std::string_view verdict, std::optional<double> latency_ms) {
  // An owned name is lent as a view, which lives only for this call.
  std::optional<std::string_view> tool_view;
  if (tool) tool_view = *tool;
  IpcMessage message = record_audit_event(state.audit_log, method, tool_view, gate, verdict, latency_ms);
  if (state.daemon != nullptr) send_daemon_message(*state.daemon, message);
}

bool capture_enabled_now(ShimState& state) {
  return state.capture != nullptr && capture_enabled(*state.capture, state.identity);
}

}  // namespace quor
