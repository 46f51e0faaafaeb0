#pragma once
// The daemon's listening socket and its accept loop.

#include <chrono>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "base/error.h"
#include "daemon/connection_limits.h"
#include "daemon/daemon_state.h"

namespace quor {

// Longest socket path that fits every platform's socket address.
inline constexpr size_t kMaxSocketPathBytes = 103;

// Replaces a socket left by an earlier run, binds with mode 0777 whatever the
// umask and listens. A socket on which a daemon still answers is not taken
// over, and any other kind of entry at the path is refused, not removed.
// Returns the listening descriptor, non-blocking and close-on-exec. Errors
// carry the operating system's text with the path in a cause.
[[nodiscard]] Result<int> open_listener(const std::string& socket_path);

// Accepts for ever, one handle_connection task per connection, each on a
// strand of its own. A peer of another account (or one whose account cannot
// be learnt) is closed at once, and so is a new connection past the budget's
// connection cap. After a failed accept it waits `error_pause` so that a
// lasting failure (no descriptors left) does not spin.
asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor acceptor,
                                  std::shared_ptr<SharedDaemonState> shared,
                                  std::shared_ptr<ConnectionBudget> budget = std::make_shared<ConnectionBudget>(),
                                  std::chrono::milliseconds error_pause = std::chrono::milliseconds(100));

}  // namespace quor
