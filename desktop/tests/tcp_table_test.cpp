#include "desktop/tcp_table.h"

#include <gtest/gtest.h>

#include "desktop/loopback_owner.h"

namespace quor {
namespace {

// As a little-endian kernel prints them (the machines we build on).
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 65534        0 35534 2 "
    "00000000b6cc01b9 100 0 0 10 0\n"
    "   1: 0100007F:9D6E 0100007F:47E0 01 00000000:00000000 00:00000000 00000000     0        0 38357 2 "
    "000000000344038f 20 0 0 10 -1\n"
    "   2: 0100007F:47E0 0100007F:9D6E 01 00000000:00000000 00:00000000 00000000 65534        0 0 1 "
    "0000000054ed26e6 20 0 0 10 -1\n"
    "   3: 0100007F:47E0 0100007F:9D70 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
    "0000000000000000\n"
    "   4: 0100007F:47E0 0100007F:9D72 03 00000000:00000000 02:00000064 00000000  1000        0 0 1 "
    "0000000000000000\n"
    "   5: 0101A8C0:47E0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  2000        0 1 1 "
    "0000000000000000\n"
    "   6: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  3000        0 2 1 "
    "0000000000000000\n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:47E0 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  4000        0 9 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:47E0 0000000000000000FFFF00000100007F:A000 01 "
    "00000000:00000000 00:00000000 00000000  4000        0 0 1 0000000000000000 20 0 0 10 -1\n"
    "   2: 00000000000000000000000001000000:47E0 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  5000        0 9 1 0000000000000000 100 0 0 10 0\n";

TcpEndpoint loopback(std::uint16_t port) { return {mapped_ipv4(127, 0, 0, 1), port}; }

TEST(TcpTable, ReadsAddressesPortsStatesAndOwners) {
  auto entries = parse_tcp_table(kTcp, false);
  ASSERT_EQ(entries.size(), 7u);  // the heading is no entry
  EXPECT_EQ(entries[0].local, loopback(18400));
  EXPECT_EQ(entries[0].remote, (TcpEndpoint{mapped_ipv4(0, 0, 0, 0), 0}));
  EXPECT_EQ(entries[0].state, kTcpListen);
  EXPECT_EQ(entries[0].uid, 65534u);
  EXPECT_EQ(entries[1].local, loopback(40302));
  EXPECT_EQ(entries[5].local, (TcpEndpoint{mapped_ipv4(192, 168, 1, 1), 18400}));

  auto entries6 = parse_tcp_table(kTcp6, true);
  ASSERT_EQ(entries6.size(), 3u);
  EXPECT_EQ(entries6[1].local, loopback(18400));
  EXPECT_EQ(entries6[2].local.address, *parse_socket_address("::1"));
  EXPECT_EQ(entries6[2].uid, 5000u);
}

TEST(TcpTable, SkipsLinesThatDoNotRead) {
  const std::string_view lines[] = {
      "",
      "   0: 0100007F:47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000",  // no uid
      "   0: 0100007F:47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 -1 0 1",
      "   0: 0100007F47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 0 0 1",
      "   0: 0100007G:47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 0 0 1",
      "   0: 0100007F:147E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 0 0 1",
      "   0 0100007F:47E0 00000000:0000 0A 00000000:00000001 00:00000000 00000000 0 0 1",
      // an IPv6 line in the IPv4 table
      "   0: 00000000000000000000000000000000:47E0 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 1",
  };
  for (auto line : lines) EXPECT_TRUE(parse_tcp_table(line, false).empty()) << line;
}

TEST(TcpTable, ThePeersOwnerIsTheListenersUntilAccepted) {
  auto table = parse_tcp_table(kTcp, false);
  auto table6 = parse_tcp_table(kTcp6, true);
  table.insert(table.end(), table6.begin(), table6.end());
  const struct {
    std::uint16_t our_port;
    std::optional<uid_t> owner;
  } cases[] = {
      {40302, 65534},         // established, not yet accepted
      {40306, 1000},          // the handshake still under way
      {40304, std::nullopt},  // TIME_WAIT tells no owner
      {40000, std::nullopt},  // no such connection
      {40960, 4000},          // an IPv6 socket taking IPv4
  };
  for (const auto& c : cases)
    EXPECT_EQ(peer_socket_owner(table, loopback(c.our_port), loopback(18400)), c.owner) << c.our_port;
  // A listener is never the far end of a connection.
  EXPECT_EQ(peer_socket_owner(table, {mapped_ipv4(0, 0, 0, 0), 0}, loopback(18400)), std::nullopt);
}

// Tables as they stand when our connection to 127.0.0.1:18400 (from port
// 0x9D6E) is up; the listeners around it decide nothing.
TEST(TcpTable, TheConnectionDecidesNeverTheListeners) {
  constexpr std::string_view kHead = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  constexpr std::string_view kOurListener = "   0: 0100007F:47E0 00000000:0000 0A 0:0 0:0 0  1000 0 1\n";
  constexpr std::string_view kOurEnd = "   1: 0100007F:9D6E 0100007F:47E0 01 0:0 0:0 0  1000 0 2\n";
  constexpr std::string_view kOursAccepted = "   2: 0100007F:47E0 0100007F:9D6E 01 0:0 0:0 0  1000 0 3\n";
  constexpr std::string_view kTheirsAccepted = "   2: 0100007F:47E0 0100007F:9D6E 01 0:0 0:0 0  2000 0 3\n";
  // tcp6: another account on [::]:18400; with IPV6_V6ONLY it never takes
  // 127.0.0.1, and the table cannot tell whether it has that option.
  constexpr std::string_view kTheirV6Listener =
      "   0: 00000000000000000000000000000000:47E0 00000000000000000000000000000000:0000 0A 0:0 0:0 0  2000 0 9\n";
  const struct {
    const char* what;
    std::string tcp;
    std::string tcp6;
    std::optional<uid_t> owner;
  } cases[] = {
      {"our gateway beside their v6-only listener", std::string(kHead) + std::string(kOurListener) +
           std::string(kOurEnd) + std::string(kOursAccepted), std::string(kHead) + std::string(kTheirV6Listener), 1000},
      {"theirs accepted it and closed its listener", std::string(kHead) + std::string(kOurEnd) +
           std::string(kTheirsAccepted), std::string(kHead), 2000},
      {"only listeners, no connection", std::string(kHead) + std::string(kOurListener), "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto table = parse_tcp_table(c.tcp, false);
    auto table6 = parse_tcp_table(c.tcp6, true);
    table.insert(table.end(), table6.begin(), table6.end());
    EXPECT_EQ(peer_socket_owner(table, loopback(0x9D6E), loopback(18400)), c.owner) << c.what;
  }
}

TEST(LoopbackAddress, ReadsNumericTextOnly) {
  EXPECT_EQ(parse_socket_address("127.0.0.1"), mapped_ipv4(127, 0, 0, 1));
  EXPECT_EQ(parse_socket_address("::ffff:127.0.0.1"), mapped_ipv4(127, 0, 0, 1));
  EXPECT_EQ(parse_socket_address("localhost"), std::nullopt);
  EXPECT_EQ(parse_socket_address(""), std::nullopt);
  for (auto text : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.2"})
    EXPECT_TRUE(is_loopback_address(*parse_socket_address(text))) << text;
  for (auto text : {"10.0.0.1", "::", "0.0.0.0", "::2", "::127.0.0.1", "128.0.0.1"})
    EXPECT_FALSE(is_loopback_address(*parse_socket_address(text))) << text;
}

}  // namespace
}  // namespace quor
