// The exchange against a small server on a free port of the loopback.
#include "tray/gateway_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace quor {
namespace {

// Answers every connection with `answer` (or holds it open without a byte
// when `hang`), after reading the request's head; keeps each request.
class ScriptedServer {
public:
  // addr is zeroed, so sin_port is 0 and the kernel picks a free loopback port, read back through
  // getsockname.
  ScriptedServer(std::string answer, bool hang = false) : answer_(std::move(answer)), hang_(hang) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after port_ and the listener are set.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    // shutdown wakes the accept4 blocked in serve, which then fails, so serve returns and join
    // does not hang.
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  GatewayEndpoint endpoint(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return GatewayEndpoint{port_, limit};
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  void serve() {
    while (!stop_) {
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) return;
      std::string request;
      char buf[4096];
      // Reads until the end of the request head, or until the client closes or errors; a partial
      // request is still kept.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (hang_) {
        // Until the client gives up.
        while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
        }
        continue;
      }
      std::string_view rest = answer_;
      while (!rest.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test.
        ssize_t n = ::send(conn.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  std::string answer_;
  bool hang_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

TEST(GatewayExchange, SendsTheFixedRequestsAndReadsUntilClose) {
  // The status line is not checked, so a 404 with body {} still reads, as the default record
  // marked reachable.
  ScriptedServer server("HTTP/1.0 404 Not Found\r\n\r\n{}");
  ProtectionStatus expected;
  expected.reachable = true;
  EXPECT_EQ(fetch_status(server.endpoint()), expected);
  // The version body {} has no out_of_date, so it reads as false.
  EXPECT_FALSE(fetch_version(server.endpoint()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /api/consumer/status HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[0].size(), 73u);
  EXPECT_EQ(requests[1], "GET /api/consumer/version HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1].size(), 74u);
}

TEST(GatewayExchange, AnswersThatRead) {
  // The LF LF form separates the head. One body serves both reads: extra keys are passed over, and
  // the body's reachable false gives way to true.
  ScriptedServer server("HTTP/1.0 200 OK\n\n{\"out_of_date\":true,\"tools_total\":3,\"reachable\":false}\n");
  EXPECT_TRUE(fetch_version(server.endpoint()));
  auto status = fetch_status(server.endpoint());
  EXPECT_TRUE(status.reachable);
  EXPECT_EQ(status.tools_total, 3u);
}

TEST(GatewayExchange, FailuresGiveTheDefaultRecord) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"no blank line", "HTTP/1.0 200 OK\r\n{}"},
      {"closed without a byte", ""},
      {"text after the body", "HTTP/1.0 200 OK\r\n\r\n{} {}"},
      {"a field of the wrong type", "HTTP/1.0 200 OK\r\n\r\n{\"tools_total\":-1}"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answer);
    EXPECT_EQ(fetch_status(server.endpoint()), ProtectionStatus{}) << c.name;
  }
}

TEST(GatewayExchange, AnswerLimitIsOneMebibyte) {
  std::string head = "HTTP/1.0 200 OK\r\n\r\n{}";
  // The limit counts the whole answer with its head: 21 head bytes plus 1048555 spaces is exactly
  // 1048576 bytes, and the second server sends one byte more.
  std::size_t limit = std::size_t{1} << 20;
  {
    ScriptedServer server(head + std::string(limit - head.size(), ' '));
    EXPECT_TRUE(fetch_status(server.endpoint()).reachable);
  }
  {
    ScriptedServer server(head + std::string(limit - head.size() + 1, ' '));
    auto answer = gateway_exchange(server.endpoint(), kStatusRequest);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(fetch_status(server.endpoint()), ProtectionStatus{});
  }
}

TEST(GatewayExchange, SilentGatewayFailsAtTheLimit) {
  ScriptedServer server("", /*hang=*/true);
  // A 200 ms limit against a server that never answers ends in ETIMEDOUT.
  auto answer = gateway_exchange(server.endpoint(std::chrono::milliseconds(200)), kStatusRequest);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().os_code(), ETIMEDOUT);
  EXPECT_FALSE(fetch_version(server.endpoint(std::chrono::milliseconds(200))));
}

TEST(GatewayExchange, RefusedConnection) {
  std::uint16_t port;
  {
    // The server's listener closes at the end of this block, so a connect to its port is refused.
    ScriptedServer server("");
    port = server.endpoint().port;
  }
  auto answer = gateway_exchange(GatewayEndpoint{port}, kStatusRequest);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().os_code(), ECONNREFUSED);
}

}  // namespace
}  // namespace quor
