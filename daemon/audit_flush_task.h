#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "daemon/daemon_state.h"

namespace quor {

inline constexpr std::chrono::seconds kAuditFlushPeriod{30};

// Flushes the audit buffer at once (unless `first_tick_taken`) and then every
// `period` on a fixed schedule: a late tick does not shift the later ones, and
// missed ticks run back to back until the schedule has caught up. Never ends.
asio::awaitable<void> audit_flush_task(std::shared_ptr<SharedDaemonState> shared,
                                       std::chrono::steady_clock::duration period = kAuditFlushPeriod,
                                       bool first_tick_taken = false);

}  // namespace quor
