#include "daemon/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "daemon/tests/in_process_daemon.h"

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

// In a child that drops to `uid`: connects and asks for the status. Only raw
// system calls, since the test's threads do not live on in the child. Exit
// status 0: closed without a reply; 1: answered; others: could not try.
int ask_as_another_account(uid_t uid, const std::string& socket_path) {
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
      ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
    return 10;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 11;
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  static const char kStatus[] = "{\"type\":\"status\"}\n";
  ::send(fd, kStatus, sizeof kStatus - 1, MSG_NOSIGNAL);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  if (n == 0 || (n < 0 && errno == ECONNRESET)) return 0;
  return n > 0 ? 1 : 12;
}

TEST(AcceptLoop, RefusesAPeerOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another account takes the superuser";
  constexpr uid_t kNobody = 65534;
  LogCapture log("quor_daemon=info");
  testing::InProcessDaemon daemon;
  const std::string socket_path = daemon.socket_path();
  // The test's folder is private; the other account must reach the socket.
  ASSERT_EQ(::chmod(socket_path.substr(0, socket_path.rfind('/')).c_str(), 0711), 0);

  for (int attempt = 0; attempt < 2; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(ask_as_another_account(kNobody, socket_path));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: refused, 1: served, others: the child could not connect";
  }

  // The account's own shims are served as before.
  Client own = daemon.connect();
  EXPECT_EQ(own.request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
  ASSERT_TRUE(testing::eventually([&] {
    auto events = log.events();
    return std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.rfind("INFO quor_daemon: IPC connection accepted pid=", 0) == 0;
    });
  }));
  auto events = log.events();
  // One warning for the refusals in a row, none accepted of that account.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) {
                            return e.rfind("WARN quor_daemon: IPC connection of another account refused pid=", 0) == 0 &&
                                   e.find(" uid=65534") != std::string::npos;
                          }),
            1);
  EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.find("IPC connection accepted") != std::string::npos && e.find("uid=65534") != std::string::npos;
  }));
}

}  // namespace
}  // namespace quor
