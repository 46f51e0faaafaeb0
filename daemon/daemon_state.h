#pragma once
// The daemon's one in-memory picture of the protected servers, shared by every
// connection and the flush task under one lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include <asio/any_io_executor.hpp>

#include "base/error.h"
#include "base/time.h"
#include "base/unique_fd.h"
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

// What one registration may cost: any process of the account can connect.
// Server ids are the names of configuration entries, far below either bound.
struct ServerLimits {
  size_t max_server_id_bytes = 512;
  size_t max_servers = 4096;
};

// The name the last flush used, so that a flush within the same second picks
// the next free suffix without probing from the start.
struct FlushNameState {
  int64_t second = INT64_MIN;
  unsigned next_suffix = 0;
};

struct DaemonState {
  explicit DaemonState(DaemonConfig config_in, const Clock& clock_in = SystemClock::instance(),
                       AuditBufferLimits limits_in = {}, ServerLimits server_limits_in = {})
      : config(std::move(config_in)), clock(&clock_in), limits(limits_in), server_limits(server_limits_in) {}

  DaemonConfig config;
  // `config.data_dir` as start-up checked and opened it: flush files are
  // written through it, never through the path. None: every flush fails.
  UniqueFd data_folder;
  std::unordered_map<std::string, ServerInfo> servers;
  std::deque<AuditRecord> audit_buffer;
  std::string last_hash = kChainStart;
  uint64_t total_calls = 0;
  uint64_t blocked_calls = 0;

  const Clock* clock;
  AuditBufferLimits limits;
  ServerLimits server_limits;
  size_t audit_buffer_bytes = 0;
  // Set once records were dropped; cleared by the next successful flush so
  // that a long outage logs one WARN, not one per message.
  bool dropping_records = false;
  bool server_limit_logged = false;
  // A flush has taken records out of the buffer and not yet settled them;
  // only one runs at a time, so files are written in chain order.
  bool flush_running = false;
  FlushNameState flush_name;
};

struct FlushBatch;

// The state together with the lock that guards every field of it.
struct SharedDaemonState {
  explicit SharedDaemonState(DaemonState s);
  AsyncLock lock;
  DaemonState state;  // only while `lock` is held

  // Where flush files are written, away from the connections' threads; none:
  // on the flushing task's own thread. Set before the first task starts.
  asio::any_io_executor flush_executor;
  // Writes one batch to its file; tests put a slow one here.
  std::function<Status(FlushBatch&)> write_batch;
};

// Applies one message; the caller holds the lock.
IpcReply handle_message(DaemonState& state, IpcMessage message);

// Appends to the buffer, dropping the oldest records past the limits.
void buffer_audit_record(DaemonState& state, AuditRecord record);

// Puts records that a failed flush took out back in front of the buffer, in
// their order, dropping the oldest past the limits.
void restore_audit_records(DaemonState& state, std::deque<AuditRecord> records);

// Empties the buffer after its records reached a file.
void clear_audit_buffer(DaemonState& state);

}  // namespace quor
