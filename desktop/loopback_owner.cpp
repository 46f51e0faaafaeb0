/*
 * Turns socket addresses and numeric text into 16-byte IPv6-form addresses, with IPv4 in mapped
 * form. It asks peer_socket_owner for the uid of the socket a connection reached and compares it
 * with the effective uid. Any failed lookup yields nullopt, which the boolean checks treat as not
 * ours.
 */
#include "desktop/loopback_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quor {
namespace {

// Only AF_INET and AF_INET6 give an endpoint; any other family gives nullopt.
std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& storage) {
  TcpEndpoint endpoint;
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    endpoint.address = mapped_ipv4(b[0], b[1], b[2], b[3]);
    endpoint.port = ntohs(in.sin_port);
    return endpoint;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  std::string s(text);
  std::uint8_t v4[4];
  if (::inet_pton(AF_INET, s.c_str(), v4) == 1) return mapped_ipv4(v4[0], v4[1], v4[2], v4[3]);
  SocketAddress v6;
  if (::inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

bool is_loopback_address(const SocketAddress& address) {
  SocketAddress v6_loopback{};
  v6_loopback[15] = 1;
  // Loopback is ::1, or a mapped address whose first IPv4 byte is 127.
  return address == v6_loopback ||
         (address[12] == 127 && std::equal(address.begin(), address.begin() + 12, mapped_ipv4(0, 0, 0, 0).begin()));
}

bool peer_is_own_account(const TcpEndpoint& ours, const TcpEndpoint& peer) {
  auto owner = peer_socket_owner(ours, peer);
  return owner && *owner == ::geteuid();
}

std::optional<uid_t> connected_peer_owner(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0) return std::nullopt;
  auto ours = endpoint_of(local);
  auto peer = endpoint_of(remote);
  if (!ours || !peer) return std::nullopt;
  return peer_socket_owner(*ours, *peer);
}

bool connected_peer_is_own_account(int fd) {
  auto owner = connected_peer_owner(fd);
  return owner && *owner == ::geteuid();
}

}  // namespace quor
