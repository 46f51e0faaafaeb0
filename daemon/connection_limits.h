#pragma once
// Bounds on what clients of the daemon's socket can make it hold. Any process
// of the account may connect, an agent's among them, so none of them may make
// it grow without end or stop it serving the others; a busy machine's shims
// stay far below every bound.

#include <atomic>
#include <chrono>
#include <cstddef>

#include "daemon/line_splitter.h"

namespace quor {

struct ConnectionLimits {
  size_t max_line_bytes = kMaxIpcLineBytes;
  // A shim writes each line at once; one that stays unfinished this long is
  // from a client that holds memory without asking anything.
  std::chrono::steady_clock::duration unfinished_line_timeout = std::chrono::seconds(30);
  // A reply that cannot be written for this long goes to a client that does
  // not read its replies.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
  // Replies above kSmallReplyBytes that wait to be written, over all
  // connections; past it a large reply is withheld with a short error.
  size_t max_unsent_reply_bytes = 32u << 20;
  size_t max_connections = 1024;
};

// Replies this small (every reply a shim gets) are always sent.
inline constexpr size_t kSmallReplyBytes = 4096;

// Descriptors kept free of connections, for flush files and the like.
inline constexpr size_t kReservedDescriptors = 64;

// The connection cap under a descriptor limit: at most `wanted`, and always
// room for the daemon's own files.
size_t connection_cap(size_t wanted, size_t descriptor_limit);

// What the connections share: their limits and the counts those limit.
struct ConnectionBudget {
  explicit ConnectionBudget(ConnectionLimits l = {}) : limits(l) {}
  const ConnectionLimits limits;
  std::atomic<size_t> open_connections{0};
  std::atomic<size_t> unsent_reply_bytes{0};
  // So that a bound acting over and over logs once until it lets go again.
  std::atomic<bool> connection_cap_logged{false};
  std::atomic<bool> reply_cap_logged{false};
  std::atomic<bool> foreign_peer_logged{false};  // until a peer of our own is served
};

}  // namespace quor
