/*
 * Decides whether an agent line or a tool call may pass, reads the capture setting, and writes
 * audit rows and captures whose failures never stop the relay. line_block_reason blocks
 * unjudgeable lines and passes tools/call requests to tool_call_block_reason. That function checks
 * the name first, then the policy, then the manifest list. audit_answered_call chains
 * append_gate_row into capture_call, so arguments are stored only under the hash of a row that was
 * appended.
 */
#include "gate/gate_checks.h"

#include <algorithm>

#include "gate/audit_details.h"
#include "gate/block_reply.h"
#include "types/capture_writer.h"
#include "types/policy_decision.h"

namespace quor {

bool listed_in_manifest(const std::vector<std::string>& tools, std::string_view tool_text) {
  // An empty list lets every name pass; the comparison is byte for byte, so "Read" and "read"
  // differ.
  return tools.empty() || std::find(tools.begin(), tools.end(), tool_text) != tools.end();
}

std::optional<std::string> tool_call_block_reason(PolicyStore& policy, const ClientIdentity& identity,
                                                  const std::vector<std::string>& tools,
                                                  const std::optional<std::string>& tool) {
  // The name checks come first, so a missing name, or one with a control character, never reaches
  // check_policy.
  if (!tool) return std::string(kNoStringName);
  if (has_control_character(*tool)) return std::string(kControlCharacterInName);
  auto current = policy.current();
  // The policy is asked before the manifest, so its reason wins when both would block.
  std::optional<std::string> reason = check_policy(*current, *tool, identity.session_id, identity.client);
  if (reason) return reason;
  if (!listed_in_manifest(tools, *tool)) return std::string(kNotInManifest);
  return std::nullopt;
}

std::optional<std::string> line_block_reason(const AgentLine& judged, PolicyStore& policy,
                                             const ClientIdentity& identity, const std::vector<std::string>& tools) {
  if (judged.kind == AgentLineKind::Unjudgeable) return std::string(kUnreadableRequest);
  // Other line kinds, and requests with any other method, pass here.
  if (judged.kind != AgentLineKind::Request || judged.request->method != kToolsCall) return std::nullopt;
  return tool_call_block_reason(policy, identity, tools, judged.request->tool);
}

bool capture_enabled(CaptureStore& capture, const ClientIdentity& identity) {
  auto config = capture.current();
  return is_capture_enabled(*config, identity.session_id, identity.client);
}

std::optional<std::string> append_gate_row(AuditStore* store, AuditEventType type, AuditSeverity severity,
                                           Json details) {
  // A missing store and a failed append both give none, so callers cannot tell them apart.
  if (store == nullptr) return std::nullopt;
  auto row = append_audit_entry(*store, type, severity, std::move(details));
  if (!row) return std::nullopt;
  return std::move(row->hash);
}

void capture_call(std::string_view row_hash, std::string_view payload) {
  // The status is discarded on purpose, so a failed capture never interrupts the call.
  Status written = write_capture(row_hash, payload);
  (void)written;
}

void audit_answered_call(AuditStore* store, const ClientIdentity& identity, std::string_view server_id,
                         const PendingCall& call, double latency_ms) {
  auto row = append_gate_row(store, AuditEventType::SkillExec, AuditSeverity::Info,
                             answered_call_details(identity, server_id, call.method, call.tool, latency_ms));
  // A capture needs both a row hash and kept arguments; with no store, nothing is captured even
  // when arguments were kept.
  if (row && call.captured_arguments) capture_call(*row, *call.captured_arguments);
}

}  // namespace quor
