#include "desktop/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/posix_compat.h"
#include "base/unique_fd.h"

namespace quor {
namespace {

bool is_mapped_ipv4(const SocketAddress& address) {
  return std::equal(address.begin(), address.begin() + 12, mapped_ipv4(0, 0, 0, 0).begin());
}

// The request names the connection as the peer's socket sees it: its own
// end is the source. The kernel looks the pair up in its hash of connections
// and, when none holds it, answers with the listener that a packet from
// `dst` to `src` would reach.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagRequest request_for(const TcpEndpoint& src, const TcpEndpoint& dst) {
  DiagRequest m{};
  m.header.nlmsg_len = sizeof m;
  m.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  m.header.nlmsg_flags = NLM_F_REQUEST;
  m.header.nlmsg_seq = 1;
  bool v4 = is_mapped_ipv4(src.address) && is_mapped_ipv4(dst.address);
  // A dual-stack socket's IPv4 connection is found under AF_INET too: the
  // kernel keeps one hash for both families.
  m.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  m.request.sdiag_protocol = IPPROTO_TCP;
  m.request.idiag_states = ~0u;
  m.request.id.idiag_sport = htons(src.port);
  m.request.id.idiag_dport = htons(dst.port);
  std::size_t offset = v4 ? 12 : 0;
  std::memcpy(m.request.id.idiag_src, src.address.data() + offset, 16 - offset);
  std::memcpy(m.request.id.idiag_dst, dst.address.data() + offset, 16 - offset);
  m.request.id.idiag_cookie[0] = m.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return m;
}

// What the kernel said of one socket; addresses in the mapped form whatever
// the socket's family (a dual-stack socket names IPv4 peers as ::ffff:a.b.c.d).
constexpr int kTimeWaitTimer = 3;

struct DiagAnswer {
  int state = 0;
  int timer = 0;
  uid_t uid = 0;
  TcpEndpoint src;
  TcpEndpoint dst;
};

TcpEndpoint endpoint_of(int family, const __be32* address, __be16 port) {
  TcpEndpoint endpoint;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  if (family == AF_INET) {
    endpoint.address = mapped_ipv4(bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    std::memcpy(endpoint.address.data(), bytes, 16);
  }
  endpoint.port = ntohs(port);
  return endpoint;
}

std::optional<DiagAnswer> ask(const DiagRequest& m) {
  UniqueFd nl(open_cloexec_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG));
  if (!nl.valid()) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(nl.get(), &m, sizeof m, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof m)) return std::nullopt;
  // One socket's answer: its message, or an error (ENOENT for none).
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    return DiagAnswer{d->idiag_state, d->idiag_timer, d->idiag_uid, endpoint_of(d->idiag_family, d->id.idiag_src, d->id.idiag_sport),
                      endpoint_of(d->idiag_family, d->id.idiag_dst, d->id.idiag_dport)};
  }
  return std::nullopt;
}

}  // namespace

SocketAddress mapped_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

std::optional<uid_t> peer_socket_owner(const TcpEndpoint& ours, const TcpEndpoint& peer) {
  auto found = ask(request_for(peer, ours));
  // The answer for another pair is the listener's: the connection is gone.
  if (!found || found->src != peer || found->dst != ours) return std::nullopt;
  // A time-wait entry (timer 3) is what is left of a closed socket, in
  // TIME_WAIT or FIN_WAIT2 alike, and the kernel names uid 0 for it.
  if (found->timer == kTimeWaitTimer) return std::nullopt;
  switch (found->state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return found->uid;
    case TCP_SYN_RECV:
      break;
    default:
      return std::nullopt;
  }
  // Not accepted yet, and held back until data comes with TCP_DEFER_ACCEPT:
  // the kernel names no owner for such a request (it says 0), so ask for the
  // listener it belongs to. No connection comes from port 0, so the kernel
  // answers with the listener that a packet from us reaches.
  TcpEndpoint no_port = ours;
  no_port.port = 0;
  auto owner = ask(request_for(peer, no_port));
  if (!owner || owner->state != TCP_LISTEN || owner->src.port != peer.port) return std::nullopt;
  return owner->uid;
}

}  // namespace quor
