// Server lines pass unchanged; a response to a remembered call is reported,
// audited and captured first.

#include <algorithm>

#include "base/json.h"
#include "base/time.h"
#include "base/utf8.h"
#include "shim/audit_details.h"
#include "shim/request_reader.h"
#include "shim/shim_report.h"
#include "shim/shim_state.h"

namespace quor {

Status handle_server_line(ShimState& state, std::string_view line, const ShimWriters& out) {
  // With nothing remembered no line can match: spare the parse.
  if (state.pending.empty()) return out.to_agent(line);
  // Only the id is built: results can be large.
  // A generic reader, the agent's among them, keeps the last of repeated members.
  std::optional<Json> id = find_json_member(trim_unicode_white_space(line), "id", JsonMemberPick::Last);
  if (!id) return out.to_agent(line);
  std::optional<PendingCall> call = state.pending.take(id_key(*id));
  if (!call) return out.to_agent(line);

  if (out.flush) {
    if (Status st = out.flush(); !st) return st;
  }
  double now = state.clock_ms ? state.clock_ms() : monotonic_ms();
  double latency = std::max(0.0, now - call->start_ms);
  report_to_daemon(state, call->method, call->tool, "audit", "allowed", latency);
  audit_and_capture(state, AuditEventType::SkillExec, AuditSeverity::Info,
                    answered_call_details(state.identity, state.server_id, call->method, call->tool, latency),
                    call->arguments);
  return out.to_agent(line);
}

}  // namespace quor
