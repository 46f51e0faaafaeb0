#pragma once
// Moves the audit buffer to disk: one pretty-printed JSON array per flush in
// the data directory's "audit" folder, reached from the open data folder. A flush takes the records out under
// the state lock, writes and syncs them without it, and settles under it
// again, so that a slow disk holds up no reply.

#include <deque>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "daemon/audit_record.h"
#include "daemon/daemon_state.h"

namespace quor {

// "%Y%m%d-%H%M%S.json" in UTC; a later flush in the same second adds
// "_000001", "_000002", ... before ".json", which sorts after the plain name
// and before the next second's, so the names keep the files in time order.
std::string flush_file_name(UtcTime time, unsigned suffix);

// The file content, byte for byte: records in order, no final line feed. A
// gap is written as {"records_dropped", "timestamp", "entry_hash"}.
std::string format_audit_records(const std::deque<AuditRecord>& records);

// Records on their way to one file, out of the buffer.
struct FlushBatch {
  std::deque<AuditRecord> records;
  int data_folder = -1;  // the state's, open for its life
  std::string dir;  // <data_dir>/audit, for messages
  UtcTime time;
  FlushNameState names;  // in: the state's; out: after this file
  // The path that failed, for the log.
  std::string failed_path;
};

// Under the lock: takes every buffered record out, or nothing when the buffer
// is empty or another flush runs.
std::optional<FlushBatch> begin_flush(DaemonState& state);

// Without the lock: writes the batch to a new file and syncs it. A file is
// never overwritten; on failure no file is left behind. The error's message
// is the file system's own text.
[[nodiscard]] Status write_flush_batch(FlushBatch& batch);

// Under the lock: after a failure the records go back in front of the buffer.
void end_flush(DaemonState& state, FlushBatch batch, const Status& written);

// All three in one, for a caller that holds the lock and may block it.
[[nodiscard]] Status flush_audit(DaemonState& state);

}  // namespace quor
