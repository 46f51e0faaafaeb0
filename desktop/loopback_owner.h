#pragma once
// Whether what answers on a loopback address is a program of this account.
// Any account can listen on a free loopback port (at boot, or in the gap while
// the gateway restarts); the kernel's socket table names each socket's owner.
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/tcp_table.h"

namespace quor {

// Our network namespace's /proc/net/tcp and /proc/net/tcp6 (the latter may
// be missing when IPv6 is off).
Result<std::vector<TcpSocketEntry>> read_tcp_tables();

// An address in numeric text ("127.0.0.1", "::1"), IPv4 in its mapped form.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
bool is_loopback_address(const SocketAddress& address);

// For our connection from `ours` to `peer`: true only when the socket it
// reached belongs to our effective uid. Anything unknown is false.
bool peer_is_own_account(const TcpEndpoint& ours, const TcpEndpoint& peer);
// The same for a connected socket. A peer on another address is looked up
// too: a socket of this machine bound to any of its addresses can reach a
// loopback listener.
bool connected_peer_is_own_account(int fd);

}  // namespace quor
