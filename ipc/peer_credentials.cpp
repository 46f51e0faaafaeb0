#include "ipc/peer_credentials.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace quor {

Result<PeerCredentials> read_peer_credentials(int fd) {
#if defined(__linux__)
  struct ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(Error::os(errno));
  return PeerCredentials{static_cast<int32_t>(cred.pid), static_cast<uint32_t>(cred.uid)};
#elif defined(__APPLE__)
  pid_t pid = 0;
  socklen_t len = sizeof pid;
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &len) != 0) return fail(Error::os(errno));
  // The effective uid, from LOCAL_PEERCRED.
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return fail(Error::os(errno));
  return PeerCredentials{static_cast<int32_t>(pid), static_cast<uint32_t>(uid)};
#else
  // No way known here to learn the peer's pid: say so rather than guess.
  (void)fd;
  return fail(Error::os(ENOTSUP));
#endif
}

bool is_own_account(const PeerCredentials& peer) { return peer.uid == ::geteuid(); }

}  // namespace quor
