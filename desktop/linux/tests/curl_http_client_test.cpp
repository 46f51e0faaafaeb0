#include "desktop/linux/curl_http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace quor {
namespace {

// A loopback listener that takes connections into its queue and never
// answers, so only a cancel or the time-out ends a request to it.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_.get(), 4) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.json"; }
  // Whether a connection waits in the queue, for at most `ms`.
  bool connected(int ms) const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

TEST(CurlHttpClient, ACancelledRequestEndsWithAnError) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "waiting for the answer" : "cancelled before it starts");
    SilentServer server;
    CurlHttpClient http;
    HttpRequest request;
    request.url = server.url();
    request.timeout = std::chrono::minutes(10);
    if (!connected) request.cancel.cancel();
    auto got = std::async(std::launch::async, [&] { return http.get(request); });
    if (connected) {
      ASSERT_TRUE(server.connected(30000));
      request.cancel.cancel();
    }
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto response = got.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "the request for " + server.url() + " was cancelled");
    EXPECT_EQ(server.connected(0), connected);
  }
}

}  // namespace
}  // namespace quor
