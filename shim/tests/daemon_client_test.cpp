/*
 * Exercises the daemon client against real Unix sockets in a temporary directory. FakeDaemon runs
 * a thread that accepts one connection and splits what it reads into lines. It hands each line to
 * a callback that may write a reply or close, and records the lines and how many were handled so a
 * test can wait on them. The tests check connect errors and their log lines, and that a Register
 * comes first. They also check that each message waits for at most one reply deadline, how reply
 * lines are framed across waits, and that a dead or non-reading daemon never stalls the sender.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/posix_compat.h"
#include "base/testing/foreign_listener.h"
#include "base/testing/temp_home.h"
#include "base/time.h"
#include "shim/daemon_client.h"

namespace quor {
namespace {

// Bounds that only catch a hang or a skipped wait; the exchange itself is
// bounded by kDaemonReplyTimeoutMs.
constexpr double kWaitedMs = kDaemonReplyTimeoutMs - 50;
// kBoundMs only catches a hang; kAtOnceMs is the most a call may take when it must not wait for a
// reply.
constexpr double kBoundMs = 2000;
constexpr double kAtOnceMs = 250;

template <class F>
double elapsed_ms(F&& f) {
  // Timed with the monotonic clock, so clock changes cannot skew the figures.
  double start = monotonic_ms();
  f();
  return monotonic_ms() - start;
}

int listen_on(const std::string& path) {
  int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most size − 1 bytes leaves the last byte of the zeroed address as the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    // -1 on failure; FakeDaemon then reports not listening, and its thread returns at once.
    return -1;
  }
  return fd;
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, kSendNoSignal);
    // A failed or empty send drops the rest silently; the test sees it only as a reply that never
    // came.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One-connection daemon on a real socket. `on_line` sees each request line
// (without its line feed) and its index; it returns false to close.
class FakeDaemon {
 public:
  using OnLine = std::function<bool(int fd, size_t index, const std::string& line)>;

  FakeDaemon(const std::string& path, OnLine on_line, bool reads = true)
      : listen_fd_(listen_on(path)), on_line_(std::move(on_line)), reads_(reads) {
    // The thread starts in the body, after every member it reads has been initialized.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    // The thread checks stop_ between polls of at most 20 ms, so the join is prompt; the listening
    // socket is closed only afterwards, never under a running poll.
    thread_.join();
    ::close(listen_fd_);
  }
  bool listening() const { return listen_fd_ >= 0; }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, since the thread appends meanwhile.
    return lines_;
  }
  // Waits until `on_line` has been called for line `index` and has returned.
  bool wait_handled(size_t index) {
    std::unique_lock lock(mutex_);
    // handled_ > index holds once the handler for line `index` has returned; after 5 seconds this
    // gives false instead of hanging.
    return handled_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return handled_ > index; });
  }

 private:
  bool ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }

  void run() {
    if (listen_fd_ < 0) return;
    int conn = -1;
    // Only one connection is ever accepted; a second client would wait in the backlog.
    while (!stop_ && conn < 0) {
      if (ready(listen_fd_)) conn = ::accept(listen_fd_, nullptr, nullptr);
    }
    std::string buffer;
    bool open = conn >= 0;
    // A handler returning false clears open, which stops both loops; lines already buffered behind
    // it are never handled.
    while (!stop_ && open && reads_) {
      if (!ready(conn)) continue;
      char chunk[4096];
      ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t newline;
      // A chunk may hold several lines or part of one; the unfinished tail stays in buffer for the
      // next recv.
      while (open && (newline = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        size_t index;
        {
          std::lock_guard lock(mutex_);
          index = lines_.size();
          lines_.push_back(line);
        }
        // The handler runs outside the lock, so it can sleep or write without blocking lines() or
        // wait_handled.
        open = on_line_(conn, index, line);
        {
          std::lock_guard lock(mutex_);
          // Raised only after the handler returned, so a waiter knows any reply it wrote is
          // already sent.
          handled_ = index + 1;
        }
        handled_cv_.notify_all();
      }
    }
    while (!stop_ && !reads_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A daemon that does not read gets here only at destruction, having held the accepted
    // connection open so the client's writes fill the socket buffers.
    if (conn >= 0) ::close(conn);
  }

  int listen_fd_;
  OnLine on_line_;
  bool reads_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable handled_cv_;
  std::vector<std::string> lines_;
  size_t handled_ = 0;
};

const std::string kOk = "{\"type\":\"ok\",\"message\":\"audit recorded\"}\n";

IpcMessage audit(std::string method) {
  return IpcMessage::Audit{"files", std::move(method), std::nullopt, "audit", "allowed", "2026-01-05T10:00:00+00:00",
                           std::nullopt};
}

class DaemonClientTest : public ::testing::Test {
 protected:
  // A short prefix: socket paths must stay within the system's limit.
  testing::TempHome home_{"quor-dc"};
  std::string dir_ = home_.path();
  std::string socket_path_ = dir_ + "/d.sock";

  // What `run` logs with the filter "quor_shim=debug".
  std::string logged_by(const std::function<void()>& run) {
    std::string log_path = dir_ + "/log";
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(log_fd, 0);
    // Debug output of quor_shim goes to the file while run executes; afterwards logs return to
    // standard error with the empty filter.
    init_logging(log_fd, *LogFilter::parse("quor_shim=debug"), false);
    run();
    init_logging(STDERR_FILENO, *LogFilter::parse(""), false);
    ::close(log_fd);
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(DaemonClientTest, UnreachableDaemonTexts) {
  std::string refused = dir_ + "/refused.sock";
  {
    // Bound but never listening: connections are refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, refused.c_str(), sizeof addr.sun_path - 1);
    // Bound with no listen, so a connect finds the path but is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Someone listening in the abstract namespace under the name that an empty
  // path maps to must never receive our reports.
  int abstract = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un nameless{};
  nameless.sun_family = AF_UNIX;
  // The address length covers the family and a single zero path byte; if this bind fails, the
  // empty-path case still checks its error text.
  if (::bind(abstract, reinterpret_cast<sockaddr*>(&nameless), offsetof(sockaddr_un, sun_path) + 1) == 0) {
    ::listen(abstract, 4);
  }
  // A listener that never accepts, its backlog kept full: the client must
  // give up instead of waiting on it for as long as it stays so.
  std::string full = dir_ + "/full.sock";
  int full_listener = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  std::vector<int> waiting;
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, full.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(full_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Backlog 0; non-blocking connects are queued until one fails, which marks the queue full. The
    // failed socket is kept in waiting so it is closed too.
    ASSERT_EQ(::listen(full_listener, 0), 0);
    for (int i = 0; i < 64; ++i) {
      int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      waiting.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    }
  }
  // dir_ + "/" + padding is exactly 103 bytes: that length is accepted and fails only because
  // nothing is there, while one more byte is rejected for its length.
  std::string at_limit = dir_ + "/" + std::string(103 - dir_.size() - 1, 'x');
  ASSERT_EQ(at_limit.size(), 103u);
  struct Case {
    std::string path;
    std::string error;
  };
  // The interior-null paths need explicit lengths. The 200 zero bytes exceed the length limit yet
  // report the null bytes, so that check comes first; the empty path gives not found, never a
  // connection to the abstract listener above.
  const Case cases[] = {
      {dir_ + "/missing.sock", "No such file or directory (os error 2)"},
      {refused, os_error_text(ECONNREFUSED)},  // 111 here, 61 on macOS
      {full, os_error_text(EAGAIN)},
      {at_limit, "No such file or directory (os error 2)"},
      {at_limit + "y", "path must be shorter than SUN_LEN"},
      {dir_ + std::string("/a\0b", 4), "paths must not contain interior null bytes"},
      {std::string(200, '\0'), "paths must not contain interior null bytes"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto client = connect_daemon_socket(c.path);
    ASSERT_FALSE(client.ok()) << c.path;
    EXPECT_EQ(client.error().message(), c.error) << c.path;
    // listener_refused is false for each of these; the foreign-listener test below shows it true.
    EXPECT_FALSE(client.error().listener_refused) << c.path;
  }
  ::close(abstract);
  for (int fd : waiting) ::close(fd);
  ::close(full_listener);
}

TEST_F(DaemonClientTest, StandaloneWhenUnreachableIsLogged) {
  std::string text =
      logged_by([&] { EXPECT_FALSE(connect_daemon(dir_ + "/" + std::string(120, 'z'), "files", "").has_value()); });
  EXPECT_NE(text.find("DEBUG quor_shim: could not connect to daemon -- running in standalone mode"), std::string::npos)
      << text;
  EXPECT_NE(text.find("path must be shorter than SUN_LEN"), std::string::npos) << text;
}

// A socket that another account took first is told nothing, not even the
// Register: the client connects, learns the listener's account and goes
// standalone with one warning.
TEST_F(DaemonClientTest, ListenerOfAnotherAccountGetsNoByte) {
  if (!testing::ForeignListener::possible()) GTEST_SKIP() << "listening as another account takes the superuser";
  testing::ForeignListener listener;
  ASSERT_TRUE(listener.listening());

  auto direct = connect_daemon_socket(listener.path());
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(direct.error().listener_refused);
  ASSERT_TRUE(direct.error().listener.has_value());
  EXPECT_EQ(direct.error().listener->uid, testing::kNobody);
  EXPECT_EQ(direct.error().message(), "the listener runs as another account (uid 65534)");

  std::string text = logged_by([&] { EXPECT_FALSE(connect_daemon(listener.path(), "files", "s").has_value()); });
  // The first WARN is the expected line, and rfind equal to find below means exactly one WARN was
  // logged.
  EXPECT_EQ(text.find("WARN quor_shim: daemon socket held by another account -- running in standalone mode socket=" +
                      listener.path() + " pid="),
            text.find("WARN"))
      << text;
  EXPECT_EQ(text.rfind("WARN"), text.find("WARN")) << text;
  EXPECT_NE(text.find(" uid=65534\n"), std::string::npos) << text;

  testing::ForeignListener::Heard heard = listener.finish();
  // Two connections, one from each attempt above, and zero bytes: not even a Register was written.
  EXPECT_EQ(heard.connections, 2u) << "the client must have reached the listener";
  EXPECT_EQ(heard.bytes, 0u);
}

TEST_F(DaemonClientTest, RegistersOnceThenReports) {
  FakeDaemon daemon(socket_path_, [](int fd, size_t, const std::string&) {
    write_all(fd, kOk);
    return true;
  });
  ASSERT_TRUE(daemon.listening());
  auto client = connect_daemon(socket_path_, "files", "");
  ASSERT_TRUE(client.has_value());
  // The child server must not inherit a connection it could report through.
  EXPECT_NE(::fcntl(client->fd(), F_GETFD) & FD_CLOEXEC, 0);
  send_daemon_message(*client, audit("tools/list"));
  send_daemon_message(*client, audit("ping"));
  // Index 2 is the third line: the Register and both Audits.
  ASSERT_TRUE(daemon.wait_handled(2));

  auto lines = daemon.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The Register names the server, this process's pid and the session, here empty.
  EXPECT_EQ(lines[0], "{\"type\":\"register\",\"server_id\":\"files\",\"pid\":" + std::to_string(::getpid()) +
                          ",\"session\":\"\"}");
  EXPECT_EQ(lines[1], encode_ipc_message(audit("tools/list")));
  EXPECT_EQ(lines[2], encode_ipc_message(audit("ping")));
}

TEST_F(DaemonClientTest, SilentDaemonCostsOneDeadlinePerMessage) {
  // The handler never answers, so the connect waits out the Register's deadline and each send
  // waits out its own.
  FakeDaemon daemon(socket_path_, [](int, size_t, const std::string&) { return true; });
  std::optional<DaemonClient> client;
  double connect = elapsed_ms([&] { client = connect_daemon(socket_path_, "files", "s"); });
  ASSERT_TRUE(client.has_value());
  EXPECT_GE(connect, kWaitedMs);
  EXPECT_LT(connect, kBoundMs);
  for (int i = 0; i < 2; ++i) {
    double t = elapsed_ms([&] { send_daemon_message(*client, audit("m")); });
    EXPECT_GE(t, kWaitedMs);
    EXPECT_LT(t, kBoundMs);
  }
  EXPECT_TRUE(daemon.wait_handled(2));
}

// A reply that misses its deadline is taken by the next wait, which then
// returns at once; the one after that waits again.
TEST_F(DaemonClientTest, LateReplyIsConsumedByTheNextWait) {
  // Index 0, the Register, is answered at once; index 1 gets its reply only after a 600 ms sleep,
  // once the client has stopped waiting.
  FakeDaemon daemon(socket_path_, [](int fd, size_t index, const std::string&) {
    if (index == 0) write_all(fd, kOk);
    if (index == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      write_all(fd, kOk);
    }
    return true;
  });
  auto client = connect_daemon(socket_path_, "files", "");
  ASSERT_TRUE(client.has_value());

  double late = elapsed_ms([&] { send_daemon_message(*client, audit("late")); });
  EXPECT_GE(late, kWaitedMs);
  EXPECT_LT(late, kBoundMs);
  // Once the handler for index 1 has returned, the late reply is written, so the next wait finds
  // it ready.
  ASSERT_TRUE(daemon.wait_handled(1));  // the late reply is on its way

  double next = elapsed_ms([&] { send_daemon_message(*client, audit("next")); });
  // "next" is never answered: its wait takes the stale reply, and "after" then waits the full
  // deadline.
  EXPECT_LT(next, kAtOnceMs);
  double after = elapsed_ms([&] { send_daemon_message(*client, audit("after")); });
  EXPECT_GE(after, kWaitedMs);
  // Register, late, next, after.
  EXPECT_EQ(daemon.lines().size(), 4u);
}

TEST_F(DaemonClientTest, DaemonGoneAfterRegisterCostsNothing) {
  // The handler closes the connection after the Register without replying, and the connect returns
  // before any deadline.
  FakeDaemon daemon(socket_path_, [](int, size_t, const std::string&) { return false; });
  std::optional<DaemonClient> client;
  double connect = elapsed_ms([&] { client = connect_daemon(socket_path_, "files", ""); });
  ASSERT_TRUE(client.has_value());
  EXPECT_LT(connect, kAtOnceMs);
  // Writes now fail with a broken pipe; the signal would end this test program.
  for (int i = 0; i < 3; ++i) {
    double t = elapsed_ms([&] { send_daemon_message(*client, audit("after close")); });
    EXPECT_LT(t, kAtOnceMs);
  }
  // Only the Register arrived; the sends after the close fail at once.
  EXPECT_EQ(daemon.lines().size(), 1u);
}

struct ReplyCase {
  const char* name;
  std::string reply;  // written for the first Audit; later ones get nothing
  bool second_at_once;
};

class ReplyFraming : public DaemonClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFraming, OneLinePerWait) {
  std::string reply = GetParam().reply;
  FakeDaemon daemon(socket_path_, [&reply](int fd, size_t index, const std::string&) {
    write_all(fd, index == 0 ? kOk : index == 1 ? reply : std::string());
    return true;
  });
  auto client = connect_daemon(socket_path_, "files", "");
  ASSERT_TRUE(client.has_value());
  double first = elapsed_ms([&] { send_daemon_message(*client, audit("one")); });
  // Any full line, even one that is very long, not UTF-8 or an error, ends the first wait at once.
  EXPECT_LT(first, kAtOnceMs);
  double second = elapsed_ms([&] { send_daemon_message(*client, audit("two")); });
  // The second returns at once only when the first reply brought a second line with it; otherwise
  // it waits its deadline, so each wait consumes one line.
  if (GetParam().second_at_once) {
    EXPECT_LT(second, kAtOnceMs);
  } else {
    EXPECT_GE(second, kWaitedMs);
    EXPECT_LT(second, kBoundMs);
  }
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFraming,
    ::testing::Values(ReplyCase{"TwoLinesInOneWrite", kOk + kOk, true},
                    ReplyCase{"LineLongerThanTheBuffer", std::string(20000, 'x') + "\n", false},
                    ReplyCase{"LongLineThenAnother", std::string(20000, 'x') + "\n" + kOk, true},
                    ReplyCase{"NotUtf8", "\xff\xfe\n", false},
                    ReplyCase{"ErrorReply", "{\"type\":\"error\",\"message\":\"invalid message: x\"}\n", false}),
    [](const ::testing::TestParamInfo<ReplyCase>& param_info) { return std::string(param_info.param.name); });

// A daemon that keeps the connection but stops reading must not stall the
// relay: the write shares the exchange's bound, and a line left half written
// ends the conversation rather than run into the next one.
TEST_F(DaemonClientTest, DaemonThatStopsReadingIsBounded) {
  FakeDaemon daemon(socket_path_, nullptr, /*reads=*/false);
  // The socket is connected directly, so no Register exchange is needed with a daemon that never
  // reads.
  auto client = connect_daemon_socket(socket_path_);
  ASSERT_TRUE(client.ok()) << client.error().message();
  // 16 << 20 is 16,777,216 bytes of server id, far more than the socket buffers hold, so the write
  // cannot finish.
  IpcMessage huge = IpcMessage::Register{std::string(16 << 20, 'a'), 1, ""};
  double stalled = elapsed_ms([&] { send_daemon_message(*client, huge); });
  EXPECT_LT(stalled, kBoundMs);
  double next = elapsed_ms([&] { send_daemon_message(*client, audit("next")); });
  // The half-written line ended the conversation, so the next send returns without waiting.
  EXPECT_LT(next, kAtOnceMs);
}

}  // namespace
}  // namespace quor
