/*
 * Applies decoded IPC messages to the shared DaemonState and keeps the audit buffer within its
 * limits. handle_message sends each message kind to its own handler. Registrations update the
 * server map within ServerLimits, audits extend the hash chain from last_hash and append a record,
 * policy requests get one fixed rule, and status copies the server map. Each append or restore
 * runs enforce_buffer_limits, which folds the oldest records into one gap marker at the front of
 * the buffer; the gap keeps the last dropped hash, so the chain stays linked. audit_buffer_bytes
 * is updated by every function that changes the buffer, and callers hold the lock.
 */
#include "daemon/daemon_state.h"

#include <type_traits>
#include <utility>

#include "base/log.h"
#include "daemon/audit_flush.h"
#include "ipc/report_chain.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

// What a record costs in memory, near enough to bound the buffer.
size_t record_bytes(const AuditRecord& r) {
  // Counts string sizes, not capacities. A field that changes must be subtracted before the change
  // and added back after it, as drop_oldest does, or the running total drifts.
  return sizeof(AuditRecord) + r.id.size() + r.timestamp.size() + r.server_id.size() + r.method.size() +
         (r.tool_name ? r.tool_name->size() : 0) + r.gate.size() + r.verdict.size() + r.entry_hash.size();
}

// Drops the oldest record into the gap marker at the front of the buffer
// (made from it when there is none), so that the file still accounts for it.
void drop_oldest(DaemonState& state) {
  // Precondition: when the front entry is already a gap, a second entry exists.
  // enforce_buffer_limits calls this only while the size exceeds 1.
  auto& buffer = state.audit_buffer;
  AuditRecord& front = buffer.front();
  if (!front.is_gap()) {
    state.audit_buffer_bytes -= record_bytes(front);
    // For example, a front record with hash h1 becomes a gap with records_dropped 1 and hash h1.
    // The next record's predecessor in the chain therefore stays known. The timestamp is the time
    // of the drop.
    AuditRecord gap;
    gap.records_dropped = 1;
    gap.timestamp = format_rfc3339(state.clock->now());
    gap.entry_hash = std::move(front.entry_hash);
    state.audit_buffer_bytes += record_bytes(gap);
    front = std::move(gap);
    return;
  }
  // An existing gap absorbs the record after it. A gap of 3 followed by a record becomes a gap of
  // 4; followed by a gap of 2, it becomes 5. The gap takes the absorbed entry's hash.
  AuditRecord& next = buffer[1];
  state.audit_buffer_bytes -= record_bytes(front) + record_bytes(next);
  front.records_dropped += next.is_gap() ? next.records_dropped : 1;
  front.entry_hash = std::move(next.entry_hash);
  state.audit_buffer_bytes += record_bytes(front);
  buffer.erase(buffer.begin() + 1);
}

void enforce_buffer_limits(DaemonState& state) {
  bool dropped = false;
  // Keeping at least one entry ends the loop. A lone gap or record may stay above max_bytes. A
  // non-gap front entry is first turned into a gap without shrinking the count; the next pass then
  // merges.
  while (state.audit_buffer.size() > 1 && (state.audit_buffer.size() > state.limits.max_records ||
                                           state.audit_buffer_bytes > state.limits.max_bytes)) {
    drop_oldest(state);
    dropped = true;
  }
  // Warns once per run of drops; clear_audit_buffer rearms the warning.
  if (dropped && !state.dropping_records) {
    state.dropping_records = true;
    log_event(LogLevel::Warn, kTarget, "audit buffer full, dropping oldest records",
              {{"max_records", state.limits.max_records}, {"max_bytes", state.limits.max_bytes}});
  }
}

IpcReply handle_register(DaemonState& state, IpcMessage::Register& m) {
  const ServerLimits& limits = state.server_limits;
  if (m.server_id.size() > limits.max_server_id_bytes) {
    return IpcReply::Error{"server_id longer than " + std::to_string(limits.max_server_id_bytes) + " bytes"};
  }
  // An id that is already registered is accepted at the cap. insert_or_assign replaces its entry
  // whole with a new ServerInfo.
  if (state.servers.size() >= limits.max_servers && !state.servers.contains(m.server_id)) {
    if (!state.server_limit_logged) {
      state.server_limit_logged = true;
      log_event(LogLevel::Warn, kTarget, "server limit reached, new server ids refused",
                {{"max_servers", limits.max_servers}});
    }
    return IpcReply::Error{"too many servers: " + std::to_string(limits.max_servers) + " are registered"};
  }
  ServerInfo info;
  info.server_id = m.server_id;
  info.active = true;
  info.pid = m.pid;
  info.last_activity = format_rfc3339(state.clock->now());
  // Built before `m.server_id` is moved into the map.
  std::string message = "registered " + m.server_id;
  state.servers.insert_or_assign(std::move(m.server_id), std::move(info));
  return IpcReply::Ok{std::move(message)};
}

IpcReply handle_audit(DaemonState& state, IpcMessage::Audit& m) {
  bool blocked = m.verdict == "blocked";
  AuditRecord record;
  // Hashed from the previous hash and the message's fields before they are moved into the record.
  // The chain advances for every audit, including ones from unregistered servers.
  record.entry_hash =
      report_chain_hash(state.last_hash, m.server_id, m.method, m.tool_name, m.gate, m.verdict, m.timestamp);
  record.id = random_record_id();
  if (blocked) ++state.blocked_calls;
  ++state.total_calls;
  // An unknown server_id still counts in the totals and is buffered; only the per-server counters
  // are skipped.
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
  // Every request gets this same single rule, whichever server asks.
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

// write_batch starts as write_flush_batch; tests may replace it before use.
SharedDaemonState::SharedDaemonState(DaemonState s) : state(std::move(s)), write_batch(write_flush_batch) {}

IpcReply handle_message(DaemonState& state, IpcMessage message) {
  return std::visit(
      [&](auto& m) -> IpcReply {
        using T = std::decay_t<decltype(m)>;
        // Each alternative besides Register, Audit and PolicyRequest gets the status reply.
        if constexpr (std::is_same_v<T, IpcMessage::Register>) return handle_register(state, m);
        else if constexpr (std::is_same_v<T, IpcMessage::Audit>) return handle_audit(state, m);
        else if constexpr (std::is_same_v<T, IpcMessage::PolicyRequest>) return handle_policy_request(m);
        else return handle_status(state);
      },
      message.value);
}

void buffer_audit_record(DaemonState& state, AuditRecord record) {
  state.audit_buffer_bytes += record_bytes(record);
  state.audit_buffer.push_back(std::move(record));
  enforce_buffer_limits(state);
}

// The restored records are older, so the current buffer is appended after them. The limits then
// drop from the restored records first.
void restore_audit_records(DaemonState& state, std::deque<AuditRecord> records) {
  for (const AuditRecord& r : records) state.audit_buffer_bytes += record_bytes(r);
  for (AuditRecord& r : state.audit_buffer) records.push_back(std::move(r));
  state.audit_buffer = std::move(records);
  enforce_buffer_limits(state);
}

// last_hash is left as it is, so the chain continues into the next file.
void clear_audit_buffer(DaemonState& state) {
  state.audit_buffer.clear();
  state.audit_buffer_bytes = 0;
  state.dropping_records = false;
}

}  // namespace quor
