#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "daemon/daemon_state.h"

namespace quor {

inline constexpr std::chrono::seconds kAuditFlushPeriod{30};

// One flush from a task: the records leave the buffer under the lock and are
// written without it (on the state's flush executor when it has one). While
// this flush wrote, 50 or more new records go out right after it. A failure
// is logged as WARN `failure_message` with the path and the error.
asio::awaitable<void> run_audit_flush(SharedDaemonState& shared, std::string_view failure_message);

// Flushes the audit buffer at once (unless `first_tick_taken`) and then every
// `period` on a fixed schedule: a late tick does not shift the later ones, and
// missed ticks run back to back until the schedule has caught up. Never ends.
asio::awaitable<void> audit_flush_task(std::shared_ptr<SharedDaemonState> shared,
                                       std::chrono::steady_clock::duration period = kAuditFlushPeriod,
                                       bool first_tick_taken = false);

}  // namespace quor
