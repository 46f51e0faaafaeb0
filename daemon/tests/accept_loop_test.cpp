#include "daemon/listener.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::LogCapture;
using testing::TempDir;

long count_of(const std::vector<std::string>& events, const std::string& event) {
  return std::count(events.begin(), events.end(), event);
}

TEST(AcceptLoop, PausesAfterAFailedAcceptAndRecovers) {
  TempDir dir;
  LogCapture log;
  const std::string socket_path = dir / "d.sock";
  // A bound socket that does not listen yet: every accept on it fails at once,
  // as accepts do while the process has no descriptor left.
  int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io);
  acceptor.assign(asio::local::stream_protocol(), fd);
  auto shared = std::make_shared<SharedDaemonState>(DaemonState(DaemonConfig{}));
  constexpr auto kPause = 50ms;
  asio::co_spawn(io, accept_loop(std::move(acceptor), shared, std::make_shared<ConnectionBudget>(), kPause),
                 asio::detached);
  const auto started = std::chrono::steady_clock::now();
  std::thread runner([&io] { io.run(); });

  const std::string warning = "WARN quor_daemon: IPC accept error error=Invalid argument (os error 22)";
  // The loop goes on after a failure...
  for (int i = 0; i < 1000 && count_of(log.events(), warning) < 3; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  const long failures = count_of(log.events(), warning);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(failures, 3);
  // ...but at most once per pause; without one it would log thousands.
  EXPECT_LE(failures, elapsed / kPause + 1);

  // Once accepting works again, a connection is served.
  ASSERT_EQ(::listen(fd, SOMAXCONN), 0);
  auto client = Client::connect(socket_path);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
  const auto events = log.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("INFO quor_daemon: IPC connection accepted pid=", 0) == 0;
  }));

  io.stop();
  runner.join();
}

}  // namespace
}  // namespace quor
