#pragma once
// Whether what answers on a loopback address is a program of this account.
// Any account can listen on a free loopback port (at boot, or in the gap while
// the gateway restarts); the kernel names the owner of each socket.
#include <optional>
#include <string_view>

#include "desktop/sock_diag.h"

namespace quor {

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
// The owner of the socket that a connected socket reached (peer_socket_owner()).
std::optional<uid_t> connected_peer_owner(int fd);

}  // namespace quor
