/*
 * Talks to the gateway over a fresh loopback connection: gateway_exchange sends the whole request
 * and reads until the peer closes, and fetch_status and fetch_version turn the answer into a
 * record or a flag, folding every failure into a default.
 */
#include "tray/gateway_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/posix_compat.h"
#include "base/unique_fd.h"
#include "desktop/loopback_connect.h"

namespace quor {

Result<std::string> gateway_exchange(const GatewayEndpoint& endpoint, std::string_view request) {
  // One deadline for the connection, every send wait and every receive wait, so the exchange never
  // waits past endpoint.limit.
  auto deadline = SteadyClock::now() + endpoint.limit;
  auto fd = connect_own_loopback(endpoint.port, deadline);
  if (!fd) return fail(std::move(fd).error());
  while (!request.empty()) {
    ssize_t n = ::send(fd->get(), request.data(), request.size(), kSendNoSignal);
    if (n > 0) {
      request.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto s = wait_for_fd(fd->get(), POLLOUT, deadline); !s) return fail(s.error());
    } else if (n < 0 && errno != EINTR) {
      return fail(Error::os(errno));
    }
  }
  std::string answer;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
    // The request asks for Connection: close, so end of stream marks the end of the answer.
    if (n == 0) return answer;
    if (n > 0) {
      // Checked before appending: with the 1 MiB default, an answer of exactly 1,048,576 bytes
      // passes and one more byte fails.
      if (answer.size() + static_cast<size_t>(n) > endpoint.max_answer) return fail(Error("answer too long"));
      answer.append(buf, static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto s = wait_for_fd(fd->get(), POLLIN, deadline); !s) return fail(s.error());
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
  // Set only after the body parsed, so an unreadable answer still counts as unreachable.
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
