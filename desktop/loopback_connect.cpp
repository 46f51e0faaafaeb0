#include "desktop/loopback_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/posix_compat.h"
#include "desktop/loopback_owner.h"

namespace quor {

Status wait_for_fd(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // duration_cast truncates, so a deadline 0.4 ms away gives 0 and times out at once, while 2.7
    // ms gives 2 and is polled as 3.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return fail(Error::os(ETIMEDOUT));
    // Round up so the last sub-millisecond is waited for too.
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (n > 0) return {};
    // After EINTR the loop recomputes the time left, so interruptions never extend the deadline.
    if (n < 0 && errno != EINTR) return fail(Error::os(errno));
  }
}

Result<UniqueFd> connect_loopback(std::uint16_t port, SteadyClock::time_point deadline) {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0, /*nonblocking=*/true));
  if (!fd.valid()) return fail(Error::os(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // After EINTR the connect goes on in the background, so both cases finish by waiting for
    // writability.
    if (errno != EINPROGRESS && errno != EINTR) return fail(Error::os(errno));
    if (auto s = wait_for_fd(fd.get(), POLLOUT, deadline); !s) return fail(s.error());
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the attempt ended; SO_ERROR tells success (0) from a failure such as
    // ECONNREFUSED.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(Error::os(errno));
    if (err != 0) return fail(Error::os(err));
  }
  return fd;
}

Result<UniqueFd> connect_own_loopback(std::uint16_t port, SteadyClock::time_point deadline,
                                      bool* reached_another_account) {
  if (reached_another_account) *reached_another_account = false;
  auto fd = connect_loopback(port, deadline);
  if (!fd) return fd;
  if (!connected_peer_is_own_account(fd->get())) {
    if (reached_another_account) *reached_another_account = true;
    return fail(Error("the port is held by another account"));
  }
  return fd;
}

}  // namespace quor
