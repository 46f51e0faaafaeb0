#pragma once
// One shim connection: request lines in, one reply line out for each, in order.

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "daemon/daemon_state.h"

namespace quor {

// Runs until the peer ends the stream, a read fails, a line is not UTF-8 or
// is longer than kMaxIpcLineBytes. The state lock is held for one message
// (and the flush it may cause), never while reading or writing.
asio::awaitable<void> handle_connection(asio::local::stream_protocol::socket socket,
                                        std::shared_ptr<SharedDaemonState> shared);

}  // namespace quor
