#pragma once
// Who is on the other end of an accepted local socket: whether to serve it,
// and for the log.

#include <cstdint>

#include "base/error.h"

namespace quor {

struct PeerCredentials {
  int32_t pid = 0;
  uint32_t uid = 0;
};

[[nodiscard]] Result<PeerCredentials> read_peer_credentials(int fd);

}  // namespace quor
