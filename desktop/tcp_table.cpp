#include "desktop/tcp_table.h"

#include <charconv>
#include <cstring>

namespace quor {
namespace {

std::string_view next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <class T>
bool read_number(std::string_view text, T& value, int base) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as it lies in memory,
// read as a number of the machine's own byte order; copying the number back
// into memory gives the address's bytes in network order on every machine.
bool read_endpoint(std::string_view text, bool ipv6, TcpEndpoint& endpoint) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = text.substr(0, colon);
  size_t words = ipv6 ? 4 : 1;
  if (address.size() != words * 8) return false;
  std::uint8_t bytes[16] = {};
  for (size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    if (!read_number(address.substr(i * 8, 8), word, 16)) return false;
    std::memcpy(bytes + i * 4, &word, 4);
  }
  if (ipv6) {
    std::memcpy(endpoint.address.data(), bytes, 16);
  } else {
    endpoint.address = mapped_ipv4(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  return read_number(text.substr(colon + 1), endpoint.port, 16);
}

}  // namespace

SocketAddress mapped_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

std::vector<TcpSocketEntry> parse_tcp_table(std::string_view text, bool ipv6) {
  std::vector<TcpSocketEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::string_view slot = next_field(line);
    if (slot.empty() || slot.back() != ':') continue;
    TcpSocketEntry entry;
    if (!read_endpoint(next_field(line), ipv6, entry.local)) continue;
    if (!read_endpoint(next_field(line), ipv6, entry.remote)) continue;
    if (!read_number(next_field(line), entry.state, 16)) continue;
    next_field(line);
    next_field(line);
    next_field(line);
    if (!read_number(next_field(line), entry.uid, 10)) continue;
    entries.push_back(entry);
  }
  return entries;
}

std::optional<uid_t> peer_socket_owner(const std::vector<TcpSocketEntry>& table, const TcpEndpoint& ours,
                                       const TcpEndpoint& peer) {
  for (const auto& entry : table) {
    // A socket in TIME_WAIT has no owner any more (the table says 0).
    if (entry.state == kTcpTimeWait || entry.state == kTcpListen) continue;
    if (entry.local == peer && entry.remote == ours) return entry.uid;
  }
  return std::nullopt;
}

}  // namespace quor
