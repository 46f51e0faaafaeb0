#pragma once
// The daemon's orderly end: on SIGTERM or SIGINT the buffered records reach
// their file before the process ends, so a service stop loses none.

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

#include "daemon/daemon_state.h"

namespace quor {

// Waits for one of `signals`, then takes the state lock for good (no message
// is answered after it), writes every buffered record and calls `end` with
// the exit status: 0, or 1 when the records could not be written.
asio::awaitable<void> stop_on_signal(asio::signal_set& signals, std::shared_ptr<SharedDaemonState> shared,
                                     std::function<void(int status)> end);

}  // namespace quor
