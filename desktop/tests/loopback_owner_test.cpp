// The owner of the socket that one of our connections reached, asked of the
// kernel for that connection alone, with real sockets of our own account and
// (as root) of another.
#include "desktop/loopback_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix_compat.h"
#include "base/unique_fd.h"

namespace quor {
namespace {

constexpr uid_t kOtherUid = 65534;

// One byte, with room for one descriptor beside it.
struct FdMessage {
  FdMessage() {
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  char byte = 0;
  iovec io{&byte, 1};
  msghdr msg{};
};

// A socket that `make` opened (or accepted) in a child running as `uid`, so
// the kernel counts it as that account's; handed back over a socket pair.
template <class Make>
UniqueFd made_by(uid_t uid, Make make) {
  if (uid == ::geteuid()) return UniqueFd(make());
  int pair[2];
  if (open_cloexec_socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return UniqueFd();
  UniqueFd ours(pair[0]), theirs(pair[1]);
  pid_t child = ::fork();
  if (child < 0) return UniqueFd();
  if (child == 0) {
    // Only system calls here: the test's other threads may hold locks.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = make();
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ::_exit(fd >= 0 && ::sendmsg(pair[1], &m.msg, 0) == 1 ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  FdMessage m;
  if (::recvmsg(ours.get(), &m.msg, MSG_CMSG_CLOEXEC) != 1) return UniqueFd();
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return UniqueFd();
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return UniqueFd(fd);
}

struct Address {
  int family;
  const char* text;
};

// Binds `fd` to `address`, port 0; false when this machine has no such address.
bool bind_any_port(int fd, const Address& address) {
  sockaddr_storage storage{};
  socklen_t len;
  if (address.family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.text, &in.sin_addr);
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.text, &in6.sin6_addr);
    len = sizeof in6;
  }
  return ::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0;
}

std::uint16_t port_of(int fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  return ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);  // same place in sockaddr_in6
}

// Our connection to `to`:port from a socket of our own.
UniqueFd connect_to(const Address& to, std::uint16_t port) {
  UniqueFd fd(open_cloexec_socket(to.family, SOCK_STREAM, 0));
  sockaddr_storage storage{};
  socklen_t len;
  if (to.family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, to.text, &in.sin_addr);
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, to.text, &in6.sin6_addr);
    len = sizeof in6;
  }
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), len), 0) << to.text;
  return fd;
}

enum class Stage { InBacklog, HeldBackUntilData, Accepted, AcceptedListenerClosed };

TEST(LoopbackOwner, TheSocketThatTheConnectionReachedNamesItsOwner) {
  const struct {
    const char* what;
    Address listen;
    Address connect;
  } addresses[] = {
      {"IPv4", {AF_INET, "127.0.0.1"}, {AF_INET, "127.0.0.1"}},
      {"IPv6", {AF_INET6, "::1"}, {AF_INET6, "::1"}},
      {"IPv4 to a dual-stack listener", {AF_INET6, "::"}, {AF_INET, "127.0.0.1"}},
  };
  std::vector<uid_t> owners = {::geteuid()};
  if (::geteuid() == 0) owners.push_back(kOtherUid);
  for (const auto& a : addresses) {
    for (uid_t owner : owners) {
      for (Stage stage : {Stage::InBacklog, Stage::HeldBackUntilData, Stage::Accepted, Stage::AcceptedListenerClosed}) {
        SCOPED_TRACE(std::string(a.what) + ", uid " + std::to_string(owner) + ", stage " +
                     std::to_string(static_cast<int>(stage)));
        UniqueFd listener = made_by(owner, [&] { return ::socket(a.listen.family, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        ASSERT_TRUE(listener.valid());
        if (!bind_any_port(listener.get(), a.listen)) GTEST_SKIP() << "no " << a.listen.text << " here";
        if (stage == Stage::HeldBackUntilData) {
          int seconds = 10;
          ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds), 0);
        }
        ASSERT_EQ(::listen(listener.get(), 8), 0);
        UniqueFd client = connect_to(a.connect, port_of(listener.get()));
        UniqueFd served;
        if (stage == Stage::Accepted || stage == Stage::AcceptedListenerClosed) {
          served = made_by(owner, [&] { return ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC); });
          ASSERT_TRUE(served.valid());
        }
        if (stage == Stage::AcceptedListenerClosed) listener.reset();
        EXPECT_EQ(connected_peer_owner(client.get()), owner);
        EXPECT_EQ(connected_peer_is_own_account(client.get()), owner == ::geteuid());
      }
    }
  }
}

// Nothing that is not the connection's own live socket counts: not a
// listener on the port, not a connection that is over.
TEST(LoopbackOwner, NoLiveSocketOfTheConnectionNamesNoOwner) {
  Address loopback{AF_INET, "127.0.0.1"};
  UniqueFd listener(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(bind_any_port(listener.get(), loopback));
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  std::uint16_t port = port_of(listener.get());
  TcpEndpoint listening{mapped_ipv4(127, 0, 0, 1), port};

  // A pair that never connected: the kernel would name the listener.
  EXPECT_EQ(peer_socket_owner({mapped_ipv4(127, 0, 0, 1), 1}, listening), std::nullopt);

  // The listener's side ends first and waits in TIME_WAIT, which names uid 0.
  UniqueFd client = connect_to(loopback, port);
  TcpEndpoint ours{mapped_ipv4(127, 0, 0, 1), port_of(client.get())};
  UniqueFd served(accept_cloexec(listener.get()));
  served.reset();
  char byte;
  EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0);
  client.reset();
  EXPECT_EQ(peer_socket_owner(ours, listening), std::nullopt);

  // The connecting side closes first: once its FIN is acknowledged the kernel
  // keeps it as a time-wait entry in FIN_WAIT2, which also names uid 0.
  client = connect_to(loopback, port);
  TcpEndpoint theirs{mapped_ipv4(127, 0, 0, 1), port_of(client.get())};
  served.reset(accept_cloexec(listener.get()));
  client.reset();
  EXPECT_EQ(::recv(served.get(), &byte, 1, 0), 0);
  ::usleep(300'000);  // past the delayed acknowledgement of that FIN
  EXPECT_EQ(peer_socket_owner(listening, theirs), std::nullopt);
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
