#pragma once
// Which account owns the socket at the other end of one TCP connection on
// this machine, asked of the kernel's socket diagnostics (NETLINK_SOCK_DIAG)
// for that connection's address pair alone, as `ss` asks it. Which accounts
// listen on a port proves nothing: an IPv6-only listener on :: never takes a
// connection to 127.0.0.1, and a listener can be closed once it accepted.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

namespace quor {

// An IPv6 address; IPv4 ones in their mapped form (::ffff:a.b.c.d).
using SocketAddress = std::array<std::uint8_t, 16>;

SocketAddress mapped_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

struct TcpEndpoint {
  SocketAddress address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The owner of the socket that our connection from `ours` to `peer` reached
// in our network namespace: the listener's owner until the connection is
// accepted. None when no live socket holds that pair (closed, in TIME_WAIT)
// or the kernel does not answer.
std::optional<uid_t> peer_socket_owner(const TcpEndpoint& ours, const TcpEndpoint& peer);

}  // namespace quor
