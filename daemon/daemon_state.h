#pragma once
// The daemon's one in-memory picture of the protected servers, shared by every
// connection and the flush task under one lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "base/time.h"
#include "daemon/async_lock.h"
#include "daemon/audit_record.h"
#include "daemon/daemon_config.h"
#include "ipc/protocol.h"

namespace quor {

// A decoded message that leaves this many records buffered flushes them.
inline constexpr size_t kAuditFlushThreshold = 50;

// While flushes keep failing the buffer keeps the newest records within these
// bounds, so that no client can make the daemon grow without end.
struct AuditBufferLimits {
  size_t max_records = 100'000;
  size_t max_bytes = 64u << 20;
};

// The name the last flush used, so that a flush within the same second picks
// the next free suffix without probing from the start.
struct FlushNameState {
  int64_t second = INT64_MIN;
  unsigned next_suffix = 0;
};

struct DaemonState {
  explicit DaemonState(DaemonConfig config_in, const Clock& clock_in = SystemClock::instance(),
                       AuditBufferLimits limits_in = {})
      : config(std::move(config_in)), clock(&clock_in), limits(limits_in) {}

  DaemonConfig config;
  std::unordered_map<std::string, ServerInfo> servers;
  std::deque<AuditRecord> audit_buffer;
  std::string last_hash = kChainStart;
  uint64_t total_calls = 0;
  uint64_t blocked_calls = 0;

  const Clock* clock;
  AuditBufferLimits limits;
  size_t audit_buffer_bytes = 0;
  // Set once records were dropped; cleared by the next successful flush so
  // that a long outage logs one WARN, not one per message.
  bool dropping_records = false;
  FlushNameState flush_name;
};

// The state together with the lock that guards every field of it.
struct SharedDaemonState {
  explicit SharedDaemonState(DaemonState s) : state(std::move(s)) {}
  AsyncLock lock;
  DaemonState state;  // only while `lock` is held
};

// Applies one message; the caller holds the lock.
IpcReply handle_message(DaemonState& state, IpcMessage message);

// Appends to the buffer, dropping the oldest records past the limits.
void buffer_audit_record(DaemonState& state, AuditRecord record);

// Empties the buffer after its records reached a file.
void clear_audit_buffer(DaemonState& state);

}  // namespace quor
