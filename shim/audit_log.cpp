#include "shim/audit_log.h"

#include "base/sha256.h"

namespace quor {

std::string report_chain_hash(std::string_view previous_hash, std::string_view server_id, std::string_view method,
                              std::optional<std::string_view> tool_name, std::string_view gate,
                              std::string_view verdict, std::string_view timestamp) {
  Sha256 h;
  h.update(previous_hash).update(server_id).update(method);
  if (tool_name) h.update(*tool_name);
  h.update(gate).update(verdict).update(timestamp);
  return h.finish_hex();
}

IpcMessage record_audit_event(AuditLog& log, std::string_view method, std::optional<std::string_view> tool_name,
                              std::string_view gate, std::string_view verdict, std::optional<double> latency_ms) {
  std::string timestamp = format_rfc3339(log.clock_->now());
  log.last_hash_ = report_chain_hash(log.last_hash_, log.server_id_, method, tool_name, gate, verdict, timestamp);

  std::optional<std::string> tool;
  if (tool_name) tool.emplace(*tool_name);
  if (log.entries_.size() >= kAuditLogWindow) log.entries_.pop_front();
  log.entries_.push_back(AuditLogEntry{std::string(method), tool, std::string(gate), std::string(verdict), timestamp,
                                       log.last_hash_});
  ++log.recorded_;

  return IpcMessage::Audit{log.server_id_,     std::string(method), std::move(tool),     std::string(gate),
                           std::string(verdict), std::move(timestamp), latency_ms};
}

}  // namespace quor
