#include "daemon/listener.h"

#include <fcntl.h>
#include <sys/resource.h>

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

TEST(AcceptLoop, PausesAfterAFailedAcceptAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors, and this test takes them all.
  GTEST_SKIP() << "not under sanitizers";
#endif
  TempDir dir;
  LogCapture log;
  std::string socket_path = dir / "d.sock";
  auto fd = open_listener(socket_path);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io);
  acceptor.assign(asio::local::stream_protocol(), *fd);
  auto shared = std::make_shared<SharedDaemonState>(DaemonState(DaemonConfig{}));
  asio::co_spawn(io, accept_loop(std::move(acceptor), shared, 100ms), asio::detached);
  io.run_for(10ms);

  // The connection waits in the backlog while no descriptor is left to take it.
  auto client = Client::connect(socket_path);
  ASSERT_TRUE(client.has_value());
  int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest_free);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit exhausted = old;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  io.run_for(300ms);
  ::setrlimit(RLIMIT_NOFILE, &old);

  const std::string warning = "WARN quor_daemon: IPC accept error error=Too many open files (os error 24)";
  auto events = log.events();
  long failures = std::count(events.begin(), events.end(), warning);
  // A loop without a pause would log thousands of these.
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, 20);

  // Once descriptors are back, the waiting connection is served.
  ASSERT_TRUE(client->send("{\"type\":\"status\"}\n"));
  io.run_for(300ms);
  EXPECT_EQ(client->read_line().value_or("").substr(0, 17), R"({"type":"status",)");
}

}  // namespace
}  // namespace quor
