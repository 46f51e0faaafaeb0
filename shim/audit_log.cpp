/*
 * Records one audited event: it stamps the time, extends the hash chain, keeps the entry in a
 * bounded window and builds the Audit message for the daemon.
 */
#include "shim/audit_log.h"

#include "ipc/report_chain.h"

namespace quor {

IpcMessage record_audit_event(AuditLog& log, std::string_view method, std::optional<std::string_view> tool_name,
                              std::string_view gate, std::string_view verdict, std::optional<double> latency_ms) {
  std::string timestamp = format_rfc3339(log.clock_->now());
  // Each hash covers the previous hash plus this event's fields and timestamp, so a change to any
  // entry changes every hash after it. Formatting the time once keeps the same string in the hash,
  // the entry and the message.
  log.last_hash_ = report_chain_hash(log.last_hash_, log.server_id_, method, tool_name, gate, verdict, timestamp);

  std::optional<std::string> tool;
  if (tool_name) tool.emplace(*tool_name);
  // Dropping the oldest entry first keeps at most kAuditLogWindow entries, while recorded_ still
  // counts every event.
  if (log.entries_.size() >= kAuditLogWindow) log.entries_.pop_front();
  log.entries_.push_back(AuditLogEntry{std::string(method), tool, std::string(gate), std::string(verdict), timestamp,
                                       log.last_hash_});
  ++log.recorded_;

  return IpcMessage::Audit{log.server_id_,     std::string(method), std::move(tool),     std::string(gate),
                           std::string(verdict), std::move(timestamp), latency_ms};
}

}  // namespace quor
