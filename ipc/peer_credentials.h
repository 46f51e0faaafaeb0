#pragma once
// Who is on the other end of a connected local socket. Both ends of the
// daemon's socket talk only to processes of their own account: the daemon
// records nothing another account says, and a shim tells another account's
// listener nothing.

#include <cstdint>

#include "base/error.h"

namespace quor {

struct PeerCredentials {
  int32_t pid = 0;
  uint32_t uid = 0;
};

// For an accepted socket the client's; for a connected client the
// listener's, as they were when it began to listen.
[[nodiscard]] Result<PeerCredentials> read_peer_credentials(int fd);

// The peer runs as this process's effective user. Root is no exception: a
// daemon of root's serves only root's shims, so a shim of another account
// has nothing to send it.
bool is_own_account(const PeerCredentials& peer);

}  // namespace quor
