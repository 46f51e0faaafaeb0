#pragma once
// Moves the audit buffer to disk: one pretty-printed JSON array per flush in
// the data directory's "audit" folder.

#include <deque>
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

// The file content, byte for byte: records in order, no final line feed.
std::string format_audit_records(const std::deque<AuditRecord>& records);

// Writes every buffered record to a new file and empties the buffer. The
// caller holds the state lock. A file is never overwritten; on failure no
// file is left behind and the buffer is kept whole. The error's message is
// the file system's own text.
[[nodiscard]] Status flush_audit(DaemonState& state);

}  // namespace quor
