#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "daemon/audit_flush.h"
#include "daemon/daemon_state.h"

namespace quor {

inline constexpr std::chrono::seconds kAuditFlushPeriod{30};

// Writes a batch that begin_flush took out of the buffer (on the state's
// flush executor when it has one) and settles it under the lock. When 50 or
// more records came while it wrote, the next batch is taken out at once and
// written by a task of its own: the caller, which may owe a reply, waits for
// its own file, not for as long as others keep reporting. A failure is logged
// as WARN `failure_message` with the path and the error.
asio::awaitable<void> write_audit_batch(std::shared_ptr<SharedDaemonState> shared, FlushBatch batch,
                                        std::string failure_message);

// One flush from a task: takes the buffered records and writes them as above.
asio::awaitable<void> run_audit_flush(std::shared_ptr<SharedDaemonState> shared, std::string failure_message);

// Flushes the audit buffer at once (unless `first_tick_taken`) and then every
// `period` on a fixed schedule: a late tick does not shift the later ones, and
// missed ticks run back to back until the schedule has caught up. Never ends.
asio::awaitable<void> audit_flush_task(std::shared_ptr<SharedDaemonState> shared,
                                       std::chrono::steady_clock::duration period = kAuditFlushPeriod,
                                       bool first_tick_taken = false);

}  // namespace quor
