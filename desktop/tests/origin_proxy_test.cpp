// The web view's proxy with real sockets: our own origin on a free port of
// 127.0.0.1, a client that talks to the proxy as WebKit does.
#include "desktop/origin_proxy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/posix_compat.h"
#include "base/unique_fd.h"

namespace quor {
namespace {

UniqueFd listen_loopback(std::uint16_t& port) {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

UniqueFd connect_to(const std::string& uri) {
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1)));
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `size` bytes came, the peer closed, or 10 s passed.
std::string read_some(int fd, std::size_t size) {
  std::string out;
  char buf[4096];
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string head_for(std::uint16_t port, std::string_view rest) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(rest);
}

TEST(OriginProxy, KeptAliveRequestsGoToTheOriginOverOneCheckedConnection) {
  std::uint16_t port = 0;
  UniqueFd origin = listen_loopback(port);
  auto proxy = OriginProxy::start(port);
  ASSERT_TRUE(proxy) << proxy.error().message();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  UniqueFd client = connect_to((*proxy)->uri());
  std::string first = "POST " + head_for(port, "/__fake/event") + " HTTP/1.1\r\n" + host +
                      "Proxy-Connection: keep-alive\r\nContent-Length: 5\r\n\r\nhello";
  std::string second = "GET " + head_for(port, "/api/consumer/status?x=1") + " HTTP/1.1\r\n" + host + "\r\n";
  // The body and the next head arrive together; the next head is rewritten too.
  send_text(client.get(), first + second);
  UniqueFd served(accept_cloexec(origin.get()));
  ASSERT_TRUE(served.valid());
  std::string expected = "POST /__fake/event HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" +
                         "GET /api/consumer/status?x=1 HTTP/1.1\r\n" + host + "\r\n";
  EXPECT_EQ(read_some(served.get(), expected.size()), expected);
  std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
  send_text(served.get(), answer);
  EXPECT_EQ(read_some(client.get(), answer.size()), answer);

  // A chunked body passes whole, then the connection goes on.
  std::string chunked = "POST " + head_for(port, "/a") + " HTTP/1.1\r\n" + host +
                        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  send_text(client.get(), chunked + "GET " + head_for(port, "/b") + " HTTP/1.1\r\n" + host + "\r\n");
  expected = "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nGET /b HTTP/1.1\r\n" +
             host + "\r\n";
  EXPECT_EQ(read_some(served.get(), expected.size()), expected);
  EXPECT_EQ((*proxy)->refused_peers(), 0u);

  // The origin's end ends the view's connection.
  served.reset();
  EXPECT_EQ(read_some(client.get(), 1), "");
}

TEST(OriginProxy, ARequestItDoesNotPassEndsTheConnectionAndReachesNothing) {
  std::uint16_t port = 0;
  UniqueFd origin = listen_loopback(port);
  auto proxy = OriginProxy::start(port);
  ASSERT_TRUE(proxy);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string requests[] = {
      "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
      "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n" + host + "\r\n",
      "CONNECT 127.0.0.1:" + std::to_string(port + 1) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) +
          "\r\n\r\n",
      "GET ws://127.0.0.1:" + std::to_string(port + 1) + "/ws HTTP/1.1\r\nHost: 127.0.0.1:" +
          std::to_string(port + 1) + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
      "GET ws://localhost:" + std::to_string(port) + "/ws HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
      "GET /app HTTP/1.1\r\n" + host + "\r\n",
      std::string(70 * 1024, 'A'),  // a head that never ends
  };
  for (const auto& request : requests) {
    UniqueFd client = connect_to((*proxy)->uri());
    send_text(client.get(), request);
    EXPECT_EQ(read_some(client.get(), 1), "") << request.substr(0, 40);
  }
  pollfd p{origin.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the origin was connected to";
}

// Our origin on a free port, the proxy for it, and a connection of the view's to the proxy.
class OriginProxyConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    origin = listen_loopback(port);
    auto started = OriginProxy::start(port);
    ASSERT_TRUE(started) << started.error().message();
    proxy = std::move(*started);
    client = connect_to(proxy->uri());
    host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  // The proxy's connection to the origin.
  UniqueFd accept_at_origin() {
    UniqueFd fd(accept_cloexec(origin.get()));
    EXPECT_TRUE(fd.valid());
    return fd;
  }
  std::uint16_t port = 0;
  UniqueFd origin;
  std::unique_ptr<OriginProxy> proxy;
  UniqueFd client;
  std::string host;
};

// A WebSocket's handshake as WebKit sends it to its proxy, and as the origin gets it.
std::string handshake(std::uint16_t port, std::string_view target = "ws://127.0.0.1:") {
  std::string rest = "/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n";
  return target.empty() ? "GET " + rest : "GET " + std::string(target) + std::to_string(port) + rest;
}
std::string forwarded_handshake(std::uint16_t port) { return handshake(port, ""); }

TEST_F(OriginProxyConnection, AWebSocketThatTheOriginAcceptsCarriesFramesBothWays) {
  // A frame sent before the answer waits for it.
  const std::string early = "\x81\x84" "abcd" "\x11\x0b\x0d\x04";
  send_text(client.get(), handshake(port) + early);
  UniqueFd served = accept_at_origin();
  std::string forwarded = forwarded_handshake(port);
  EXPECT_EQ(read_some(served.get(), forwarded.size()), forwarded);
  pollfd p{served.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a frame went ahead of the answer";

  // Frames are no requests: they pass unchanged, in pieces as they come.
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x81\x02hi";
  send_text(served.get(), answer.substr(0, 20));
  send_text(served.get(), answer.substr(20));
  EXPECT_EQ(read_some(client.get(), answer.size()), answer);
  EXPECT_EQ(read_some(served.get(), early.size()), early);
  const std::string binary("\x82\x85wxyz\r\n\r\n\0GET", 14);
  send_text(client.get(), binary);
  EXPECT_EQ(read_some(served.get(), binary.size()), binary);
  const std::string close("\x88\x00", 2);
  send_text(served.get(), close);
  EXPECT_EQ(read_some(client.get(), close.size()), close);
  served.reset();
  EXPECT_EQ(read_some(client.get(), 1), "");
}

TEST_F(OriginProxyConnection, AHandshakeTheOriginRefusesLeavesAConnectionOfRequests) {
  // The same handshake with the target as other clients name it.
  send_text(client.get(), handshake(port, "http://127.0.0.1:"));
  UniqueFd served = accept_at_origin();
  EXPECT_EQ(read_some(served.get(), forwarded_handshake(port).size()), forwarded_handshake(port));
  // An interim answer first; the handshake waits on for the real one.
  const std::string answer = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  send_text(served.get(), answer);
  EXPECT_EQ(read_some(client.get(), answer.size()), answer);
  send_text(client.get(), "GET " + head_for(port, "/next") + " HTTP/1.1\r\n" + host + "\r\n");
  std::string next = "GET /next HTTP/1.1\r\n" + host + "\r\n";
  EXPECT_EQ(read_some(served.get(), next.size()), next);
  // Bytes that are no request end it.
  send_text(client.get(), "\x81\x02hi\r\n\r\n");
  EXPECT_EQ(read_some(client.get(), 1), "");
}

// The answer to a handshake must be the first on its connection, else an
// earlier answer could be taken for it.
TEST_F(OriginProxyConnection, AHandshakeAfterAnotherRequestEndsTheConnection) {
  send_text(client.get(), "GET " + head_for(port, "/events") + " HTTP/1.1\r\n" + host + "\r\n" + handshake(port));
  UniqueFd served = accept_at_origin();
  std::string first = "GET /events HTTP/1.1\r\n" + host + "\r\n";
  EXPECT_EQ(read_some(served.get(), first.size() + 1), first);
}

// An event stream: a chunked answer that stays open, each event passed on
// as it comes.
TEST_F(OriginProxyConnection, EventsOfAnOpenStreamReachTheView) {
  send_text(client.get(), "GET " + head_for(port, "/events") + " HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\n\r\n");
  UniqueFd served = accept_at_origin();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& sent : {head + "d\r\ndata: hello\n\n\r\n", std::string("b\r\ndata: two\n\n\r\n")}) {
    send_text(served.get(), sent);
    EXPECT_EQ(read_some(client.get(), sent.size()), sent);
  }
}

TEST(OriginProxy, NothingListeningFailsTheRequest) {
  std::uint16_t port = 0;
  { UniqueFd gone = listen_loopback(port); }
  auto proxy = OriginProxy::start(port);
  ASSERT_TRUE(proxy);
  UniqueFd client = connect_to((*proxy)->uri());
  send_text(client.get(), "GET " + head_for(port, "/app") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n\r\n");
  EXPECT_EQ(read_some(client.get(), 1), "");
  EXPECT_EQ((*proxy)->refused_peers(), 0u);
}

// An IPv4 address of this machine that is not a loopback one.
std::optional<in_addr> other_local_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) != 127) found = address;
  }
  ::freeifaddrs(list);
  return found;
}

// Another account's connection to the proxy, from 127.0.0.1 or from another
// address of this machine (which reaches a loopback listener too), is closed
// with nothing read or sent.
TEST(OriginProxy, AnotherAccountsConnectionIsClosedFromAnyLocalAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  std::uint16_t port = 0;
  UniqueFd origin = listen_loopback(port);
  auto proxy = OriginProxy::start(port);
  ASSERT_TRUE(proxy);
  std::uint16_t proxy_port = static_cast<std::uint16_t>(std::stoi((*proxy)->uri().substr((*proxy)->uri().rfind(':') + 1)));
  const std::string request = "GET " + head_for(port, "/api/secret") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\n\r\n";
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  std::optional<in_addr> other = other_local_address();
  for (std::optional<in_addr> source : {std::optional<in_addr>(loopback), other}) {
    if (!source) continue;  // a machine with loopback alone
    SCOPED_TRACE(inet_ntoa(*source));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only system calls here: the test's other threads may hold locks.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      from.sin_addr = *source;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(proxy_port);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ::_exit(3);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(4);
      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char byte;
      ::_exit(::poll(&p, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 5);  // closed or reset
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  pollfd p{origin.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the origin was connected to";
}

}  // namespace
}  // namespace quor
