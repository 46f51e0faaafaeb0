#pragma once
// The kernel's table of TCP sockets as /proc/net/tcp and /proc/net/tcp6 print
// it, and the question the desktop programs ask of it: which account owns the
// socket at the other end of a loopback connection. Which accounts listen on a
// port proves nothing: an IPv6-only listener on :: never takes a connection to
// 127.0.0.1, and a listener can be closed once it accepted.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quor {

// An IPv6 address; IPv4 ones in their mapped form (::ffff:a.b.c.d), so the
// two tables compare alike.
using SocketAddress = std::array<std::uint8_t, 16>;

SocketAddress mapped_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

struct TcpEndpoint {
  SocketAddress address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

struct TcpSocketEntry {
  TcpEndpoint local;
  TcpEndpoint remote;
  int state = 0;  // the kernel's TCP state number
  uid_t uid = 0;
};

inline constexpr int kTcpEstablished = 0x01;
inline constexpr int kTcpTimeWait = 0x06;
inline constexpr int kTcpListen = 0x0A;

// The entries of one table's text; lines that do not read are skipped (the
// heading among them). `ipv6` says which of the two tables it is.
std::vector<TcpSocketEntry> parse_tcp_table(std::string_view text, bool ipv6);

// The owner of the socket that the connection from `ours` to `peer` reached
// on this machine: the listener's owner until the connection is accepted.
// None when the table holds no such live socket.
std::optional<uid_t> peer_socket_owner(const std::vector<TcpSocketEntry>& table, const TcpEndpoint& ours,
                                       const TcpEndpoint& peer);

}  // namespace quor
