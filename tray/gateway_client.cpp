#include "tray/gateway_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/posix_compat.h"
#include "base/unique_fd.h"
#include "desktop/loopback_owner.h"

namespace quor {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until the deadline; ETIMEDOUT when it passes.
Status wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(Error::os(ETIMEDOUT));
    // Round up so the last sub-millisecond is waited for too.
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(Error::os(errno));
  }
}

Result<UniqueFd> connect_loopback(std::uint16_t port, Clock::time_point deadline) {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0, /*nonblocking=*/true));
  if (!fd.valid()) return fail(Error::os(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(Error::os(errno));
    if (auto s = wait_for(fd.get(), POLLOUT, deadline); !s) return fail(s.error());
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(Error::os(errno));
    if (err != 0) return fail(Error::os(err));
  }
  return fd;
}

}  // namespace

Result<std::string> gateway_exchange(const GatewayEndpoint& endpoint, std::string_view request) {
  auto deadline = Clock::now() + endpoint.limit;
  auto fd = connect_loopback(endpoint.port, deadline);
  if (!fd) return fail(std::move(fd).error());
  if (!connected_peer_is_own_account(fd->get())) return fail(Error("the port is held by another account"));
  while (!request.empty()) {
    ssize_t n = ::send(fd->get(), request.data(), request.size(), kSendNoSignal);
    if (n > 0) {
      request.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto s = wait_for(fd->get(), POLLOUT, deadline); !s) return fail(s.error());
    } else if (n < 0 && errno != EINTR) {
      return fail(Error::os(errno));
    }
  }
  std::string answer;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
    if (n == 0) return answer;
    if (n > 0) {
      if (answer.size() + static_cast<size_t>(n) > endpoint.max_answer) return fail(Error("answer too long"));
      answer.append(buf, static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto s = wait_for(fd->get(), POLLIN, deadline); !s) return fail(s.error());
    } else if (errno != EINTR) {
      return fail(Error::os(errno));
    }
  }
}

ProtectionStatus fetch_status(const GatewayEndpoint& endpoint) {
  auto answer = gateway_exchange(endpoint, kStatusRequest);
  if (!answer) return {};
  auto status = read_protection_status(answer_body(*answer));
  if (!status) return {};
  status->reachable = true;
  return std::move(*status);
}

bool fetch_version(const GatewayEndpoint& endpoint) {
  auto answer = gateway_exchange(endpoint, kVersionRequest);
  if (!answer) return false;
  auto version = read_version_info(answer_body(*answer));
  return version.ok() && version->out_of_date;
}

}  // namespace quor
