#pragma once
// One shim connection: request lines in, one reply line out for each, in order.

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "daemon/connection_limits.h"
#include "daemon/daemon_state.h"

namespace quor {

// Runs until the peer ends the stream, a read or a write fails, a line is not
// UTF-8, a line stays unfinished or a reply unread past its time limit. A
// line longer than the limit gets an error reply and is skipped. The state
// lock is held for one message, never while reading, writing or flushing.
// Run it on a strand of its own: its deadline timer cancels its socket.
asio::awaitable<void> handle_connection(asio::local::stream_protocol::socket socket,
                                        std::shared_ptr<SharedDaemonState> shared,
                                        std::shared_ptr<ConnectionBudget> budget);

}  // namespace quor
