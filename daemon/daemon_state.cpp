#include "daemon/daemon_state.h"

#include <type_traits>
#include <utility>

#include "base/log.h"
#include "ipc/report_chain.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

// What a record costs in memory, near enough to bound the buffer.
size_t record_bytes(const AuditRecord& r) {
  return sizeof(AuditRecord) + r.id.size() + r.timestamp.size() + r.server_id.size() + r.method.size() +
         (r.tool_name ? r.tool_name->size() : 0) + r.gate.size() + r.verdict.size() + r.entry_hash.size();
}

IpcReply handle_register(DaemonState& state, IpcMessage::Register& m) {
  ServerInfo info;
  info.server_id = m.server_id;
  info.active = true;
  info.pid = m.pid;
  info.last_activity = format_rfc3339(state.clock->now());
  std::string message = "registered " + m.server_id;
  state.servers.insert_or_assign(std::move(m.server_id), std::move(info));
  return IpcReply::Ok{std::move(message)};
}

IpcReply handle_audit(DaemonState& state, IpcMessage::Audit& m) {
  bool blocked = m.verdict == "blocked";
  AuditRecord record;
  record.entry_hash =
      report_chain_hash(state.last_hash, m.server_id, m.method, m.tool_name, m.gate, m.verdict, m.timestamp);
  record.id = random_record_id();
  if (blocked) ++state.blocked_calls;
  ++state.total_calls;
  if (auto it = state.servers.find(m.server_id); it != state.servers.end()) {
    ServerInfo& info = it->second;
    ++info.calls_today;
    if (blocked) ++info.blocked_today;
    info.last_activity = m.timestamp;
  }
  state.last_hash = record.entry_hash;
  record.timestamp = std::move(m.timestamp);
  record.server_id = std::move(m.server_id);
  record.method = std::move(m.method);
  record.tool_name = std::move(m.tool_name);
  record.gate = std::move(m.gate);
  record.verdict = std::move(m.verdict);
  record.latency_ms = m.latency_ms;
  buffer_audit_record(state, std::move(record));
  return IpcReply::Ok{"audit recorded"};
}

IpcReply handle_policy_request(IpcMessage::PolicyRequest& m) {
  IpcReply::Policy reply;
  reply.server_id = std::move(m.server_id);
  reply.rules.push_back(PolicyRule{"*", true, {}, "full"});
  reply.manifest_hash = kChainStart;
  return reply;
}

IpcReply handle_status(const DaemonState& state) {
  IpcReply::Status reply;
  reply.active_servers.reserve(state.servers.size());
  for (const auto& [id, info] : state.servers) reply.active_servers.push_back(info);
  reply.total_calls = state.total_calls;
  reply.blocked_calls = state.blocked_calls;
  reply.cloud_connected = false;
  return reply;
}

}  // namespace

IpcReply handle_message(DaemonState& state, IpcMessage message) {
  return std::visit(
      [&](auto& m) -> IpcReply {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, IpcMessage::Register>) return handle_register(state, m);
        else if constexpr (std::is_same_v<T, IpcMessage::Audit>) return handle_audit(state, m);
        else if constexpr (std::is_same_v<T, IpcMessage::PolicyRequest>) return handle_policy_request(m);
        else return handle_status(state);
      },
      message.value);
}

void buffer_audit_record(DaemonState& state, AuditRecord record) {
  size_t bytes = record_bytes(record);
  size_t dropped = 0;
  while (!state.audit_buffer.empty() && (state.audit_buffer.size() + 1 > state.limits.max_records ||
                                         state.audit_buffer_bytes + bytes > state.limits.max_bytes)) {
    state.audit_buffer_bytes -= record_bytes(state.audit_buffer.front());
    state.audit_buffer.pop_front();
    ++dropped;
  }
  if (dropped > 0 && !state.dropping_records) {
    state.dropping_records = true;
    log_event(LogLevel::Warn, kTarget, "audit buffer full, dropping oldest records",
              {{"max_records", state.limits.max_records}, {"max_bytes", state.limits.max_bytes}});
  }
  state.audit_buffer_bytes += bytes;
  state.audit_buffer.push_back(std::move(record));
}

void clear_audit_buffer(DaemonState& state) {
  state.audit_buffer.clear();
  state.audit_buffer_bytes = 0;
  state.dropping_records = false;
}

}  // namespace quor
