#include "shim/shim_report.h"

#include "types/capture_writer.h"

namespace quor {

void report_to_daemon(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                      std::string_view gate, std::string_view verdict, std::optional<double> latency_ms) {
  std::optional<std::string_view> tool_view;
  if (tool) tool_view = *tool;
  IpcMessage message = record_audit_event(state.audit_log, method, tool_view, gate, verdict, latency_ms);
  if (state.daemon != nullptr) send_daemon_message(*state.daemon, message);
}

bool capture_enabled_now(ShimState& state) {
  if (state.capture == nullptr) return false;
  auto config = state.capture->current();
  return is_capture_enabled(*config, state.identity.session_id, state.identity.client);
}

void audit_and_capture(ShimState& state, AuditEventType type, AuditSeverity severity, Json details,
                       const std::optional<std::string>& capture) {
  if (!state.audit) return;
  auto entry = append_audit_entry(*state.audit, type, severity, std::move(details));
  if (!entry || !capture) return;
  Status written = write_capture(entry->hash, *capture);
  (void)written;
}

}  // namespace quor
