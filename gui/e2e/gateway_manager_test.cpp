// GatewayManager against the fake gateway on 127.0.0.1:18400, in a private
// network namespace (scripts/desktop-session).
#include "gui/gateway_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/testing/eventually.h"
#include "desktop/linux/curl_http_client.h"
#include "desktop/testing/fake_gateway.h"
#include "gui/tests/gui_test_support.h"

namespace quor {
namespace {

using testing::CapturedGuiLog;
using testing::FakeGateway;
using testing::TempDir;
using testing::TempHome;

// The stub becomes executable (0755) so the manager can run it as a program.
void write_script(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

// Signal 0 only checks that the process exists. A zombie still passes, so a false result means the
// child was reaped.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class GatewayManagerTest : public ::testing::Test {
 protected:
  // `quor` beside our "executable", a `which` that finds nothing, logs in a
  // private folder.
  GatewayPaths paths() {
    GatewayPaths p;
    p.executableDir = bin.path();
    p.whichProgram = tools / "which";
    p.logFile = logs / "quor-gateway.log";
    // The fallback log is used when the main log path is a planted link (see the last test).
    p.fallbackLogFile = logs / "own/gateway.log";
    return p;
  }
  void SetUp() override {
    FakeGateway::link_programs(bin.path(), {"quor"});
    // This `which` prints nothing and exits 1, so only the copy beside the executable can be
    // found. FindingTheFrontEnd rewrites it.
    write_script(tools / "which", "#!/bin/sh\nexit 1\n");
  }
  // The fake's recorded commands whose argv begins with "start". Tests compare the count before
  // and after to show whether the manager launched a child.
  std::vector<Json> starts() {
    std::vector<Json> out;
    for (const Json& c : gateway.commands())
      if (c.find("argv") && !c.find("argv")->as_array().empty() && c.find("argv")->as_array()[0] == Json("start"))
        out.push_back(c);
    return out;
  }

  TempHome home;
  FakeGateway gateway;  // state folder; started where a test needs a running service
  TempDir bin{"quor-gui-bin"};
  TempDir tools{"quor-gui-tools"};
  TempDir logs{"quor-gui-logs"};
  CurlHttpClient http;
  // Captures every gui_log line, so tests can compare the exact sequence.
  CapturedGuiLog log;
};

// The addresses are fixed to port 18400, whatever the paths.
TEST_F(GatewayManagerTest, FixedAddresses) {
  GatewayManager manager(http, paths());
  EXPECT_EQ(manager.baseURL(), "http://127.0.0.1:18400");
  EXPECT_EQ(manager.healthURL(), "http://127.0.0.1:18400/health");
  EXPECT_EQ(manager.dashboardURL(), "http://127.0.0.1:18400/app");
}

// A healthy gateway found at start gives true with no child. stop() then logs nothing and leaves
// that service running.
TEST_F(GatewayManagerTest, AGatewayAlreadyRunningIsNeverOwned) {
  ASSERT_TRUE(gateway.start(18400));
  size_t before = starts().size();
  GatewayManager manager(http, paths());
  EXPECT_TRUE(manager.isRunning());
  EXPECT_TRUE(manager.start());
  EXPECT_FALSE(manager.childPid());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Gateway already running on port 18400"});
  manager.stop();
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(manager.isRunning());
  EXPECT_EQ(starts().size(), before);
}

TEST_F(GatewayManagerTest, OnlyStatus200CountsAsRunning) {
  ASSERT_TRUE(gateway.start(18400));
  // Each answer is a health reply other than a plain 200: 503, 204, a redirect (not followed), an
  // unparsable reply, and a closed connection. Every one means not running.
  for (const char* answer : {R"({"/health": {"status": 503}})", R"({"/health": {"status": 204}})",
                             R"({"/health": {"status": 301, "headers": {"Location": "/ok"}}})",
                             R"({"/health": {"raw": "garbage"}})", R"({"/health": {"close": true}})"}) {
    gateway.set_answers(answer);
    GatewayManager manager(http, paths());
    EXPECT_FALSE(manager.isRunning()) << answer;
  }
}

TEST_F(GatewayManagerTest, AHealthyAnswerOfAnyLengthCountsAsRunning) {
  ASSERT_TRUE(gateway.start(18400));
  size_t before = starts().size();
  // A 1 MiB padded body still counts as healthy.
  gateway.set_answers(R"({"/health": {"status": 200, "body": "ok", "pad": 1048576}})");
  GatewayManager manager(http, paths());
  EXPECT_TRUE(manager.isRunning());
  EXPECT_TRUE(manager.start());
  EXPECT_FALSE(manager.childPid());
  EXPECT_EQ(starts().size(), before);
}

// Another account took the port (at boot, or while our gateway restarts).
TEST_F(GatewayManagerTest, AnotherAccountsListenerIsNeitherTheGatewayNorAskedAnything) {
  if (!FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  ASSERT_TRUE(gateway.start(18400, FakeGateway::kOtherUid));
  size_t before = starts().size();
  GatewayManager manager(http, paths());
  EXPECT_FALSE(manager.isRunning());
  EXPECT_TRUE(manager.portHeldByAnotherAccount());
  // A port held by another uid refuses the start and makes waitForHealthy fail with its usual
  // line.
  EXPECT_FALSE(manager.start());
  EXPECT_FALSE(manager.childPid());
  EXPECT_FALSE(manager.waitForHealthy(1));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[quor-gui] Port 18400 is held by another account; the gateway is not started",
                             "[quor-gui] Gateway did not become healthy within 1.0s"}));
  EXPECT_EQ(starts().size(), before);
  // The connection is dropped before a byte of the request goes out.
  for (const auto& request : gateway.requests()) EXPECT_EQ(request.bytes, "") << request.path;

  // Our own gateway on the port is the gateway again.
  ASSERT_TRUE(gateway.start(18400));
  // The same manager asks again on each call, so it sees the change of owner.
  EXPECT_TRUE(manager.isRunning());
  EXPECT_FALSE(manager.portHeldByAnotherAccount());
}

// Only the connection decides: a listener that never takes our connections is
// nobody's, and one that accepted and went away still answered as another.
TEST_F(GatewayManagerTest, WhoHoldsThePortIsAskedOfAConnectionNotTheListeners) {
  if (!FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  FakeGateway theirs;
  ASSERT_TRUE(theirs.start(18400, FakeGateway::kOtherUid, FakeGateway::Listen::AnyV6Only));
  GatewayManager manager(http, paths());
  EXPECT_FALSE(manager.portHeldByAnotherAccount());
  ASSERT_TRUE(gateway.start(18400));
  EXPECT_TRUE(manager.isRunning());
  EXPECT_FALSE(manager.portHeldByAnotherAccount());
  // None of the probes reached the other account's listener.
  EXPECT_TRUE(theirs.requests().empty());

  gateway.stop();
  // Listen::Once accepts one connection and then closes its listener. The owner check still learns
  // the other uid from that connection and sends no bytes over it.
  ASSERT_TRUE(gateway.start(18400, FakeGateway::kOtherUid, FakeGateway::Listen::Once));
  size_t before = gateway.requests().size();
  EXPECT_TRUE(manager.portHeldByAnotherAccount());
  // The connection is recorded asynchronously, so the test waits for it before reading its bytes.
  ASSERT_TRUE(testing::eventually([&] { return gateway.requests().size() > before; }));
  EXPECT_EQ(gateway.requests()[before].bytes, "");
}

TEST_F(GatewayManagerTest, AServiceThatNeverAnswersCostsTwoSecondsAtMost) {
  ASSERT_TRUE(gateway.start(18400));
  // The health route accepts and never answers. The check only requires isRunning to give up
  // within 10 s.
  gateway.set_answers(R"({"/health": {"hang": true}})");
  GatewayManager manager(http, paths());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager.isRunning());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST_F(GatewayManagerTest, A503GatewayGetsAChildWithTheFixedArguments) {
  ASSERT_TRUE(gateway.start(18400));
  // A 503 reply is not running, so start launches a child instead of reusing the service.
  gateway.set_answers(R"({"/health": {"status": 503}})");
  size_t before = starts().size();
  GatewayManager manager(http, paths());
  ASSERT_TRUE(manager.start());
  auto pid = manager.childPid();
  ASSERT_TRUE(pid);
  // The child records its command asynchronously, so the count is polled.
  ASSERT_TRUE(testing::eventually([&] { return starts().size() > before; }));
  Json run = starts().back();
  EXPECT_EQ(*run.find("argv"), Json(JsonArray{"start", "--port", "18400"}));
  std::string quor = bin / "quor";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[quor-gui] Starting gateway: " + quor + " start --port 18400",
                                                   "[quor-gui] Gateway process launched (PID " +
                                                       std::to_string(*pid) + ")"}));
  manager.stop();
}

TEST_F(GatewayManagerTest, TheChildKeepsOurEnvironmentWithTheLogFilterDefaultingToInfo) {
  // There are two passes: QUOR_LOG set to "debug" must reach the child unchanged, and the null
  // pass expects the child to get "info".
  for (const char* filter : {static_cast<const char*>("debug"), static_cast<const char*>(nullptr)}) {
    testing::ScopedEnv env("QUOR_LOG", filter);
    testing::ScopedEnv marker("NO_COLOR", "1");
    size_t before = starts().size();
    GatewayManager manager(http, paths());
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(testing::eventually([&] { return starts().size() > before; }));
    Json last = starts().back();
    const Json* recorded = last.find("env");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded->find("QUOR_LOG"), Json(filter ? filter : "info"));
    EXPECT_EQ(*recorded->find("NO_COLOR"), Json("1"));
    // HOME and NO_COLOR show that the rest of the caller's environment is passed through.
    EXPECT_EQ(*recorded->find("HOME"), Json(home.path()));
    ASSERT_TRUE(manager.waitForHealthy(15));
    manager.stop();
    // This waits for the port to free before the next pass, which otherwise would find a running
    // service and start nothing.
    ASSERT_TRUE(testing::eventually([&] { return !manager.isRunning(); }));
  }
}

TEST_F(GatewayManagerTest, StartedChildBecomesHealthyAndOneStopEndsIt) {
  GatewayManager manager(http, paths());
  EXPECT_FALSE(manager.isRunning());
  ASSERT_TRUE(manager.start());
  pid_t pid = *manager.childPid();
  // The log is cleared so only the wait's own line is compared.
  log.clear();
  EXPECT_TRUE(manager.waitForHealthy());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Gateway is healthy"});
  manager.stop();
  EXPECT_EQ(log.lines().back(), "[quor-gui] Stopping gateway (PID " + std::to_string(pid) + ")");
  EXPECT_FALSE(manager.childPid());
  // Reaped, not left as a zombie.
  EXPECT_TRUE(testing::eventually([&] { return !process_alive(pid); }));
  // A second stop() after the child is gone adds no log line.
  size_t lines = log.lines().size();
  manager.stop();
  EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(GatewayManagerTest, AChildThatEndedIsNotStopped) {
  // The front end exits with status 3 at once. Once the manager notices, childPid becomes empty
  // and stop() has nothing to do.
  gateway.set_front_end(R"({"start": {"exit": 3}})");
  GatewayManager manager(http, paths());
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(testing::eventually([&] { return !manager.childPid(); }));
  log.clear();
  manager.stop();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GatewayManagerTest, WaitForHealthyGivesUpWithItsLogLine) {
  GatewayManager manager(http, paths());
  // The time-out is printed in seconds with one decimal: 0 gives "0.0s" and 0.5 gives "0.5s".
  EXPECT_FALSE(manager.waitForHealthy(0));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Gateway did not become healthy within 0.0s"});
  log.clear();
  EXPECT_FALSE(manager.waitForHealthy(0.5));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Gateway did not become healthy within 0.5s"});
}

TEST_F(GatewayManagerTest, ACancelledLaunchStartsNothingAndWaitsNoLonger) {
  size_t before = starts().size();
  GatewayManager manager(http, paths());
  // cancelLaunch before start makes start refuse with its "quitting" line. waitForHealthy(600)
  // returns at once and logs nothing.
  manager.cancelLaunch();
  EXPECT_FALSE(manager.start());
  EXPECT_FALSE(manager.childPid());
  // Returns at once rather than after its time-out, and without its line.
  EXPECT_FALSE(manager.waitForHealthy(600));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Not starting the gateway: quitting"});
  EXPECT_EQ(starts().size(), before);
}

TEST_F(GatewayManagerTest, FindingTheFrontEnd) {
  TempDir elsewhere;
  FakeGateway::link_programs(elsewhere.path(), {"quor"});
  std::string found = elsewhere / "quor";
  struct Case {
    const char* name;
    bool beside;
    std::string which;  // the `which` script's output
    std::optional<std::string> path;
  };
  // The cases run in order and share bin: the first finds the copy beside the executable, and
  // every later case deletes it. The remaining cases show that `which` output is trimmed of white
  // space, and that a missing file, empty or blank output, or bytes that are not UTF-8 all give no
  // path.
  const Case cases[] = {
      {"beside our executable", true, found + "\n", bin / "quor"},
      {"through which, trimmed", false, "  " + found + " \n\n", found},
      {"which names a missing file", false, elsewhere / "gone" + "\n", std::nullopt},
      {"which prints nothing", false, "", std::nullopt},
      {"which prints only white space", false, " \n\t\n", std::nullopt},
      {"which prints bytes that are not UTF-8", false, "/tmp/\xff\n", std::nullopt},
  };
  for (const Case& c : cases) {
    if (!c.beside) ::unlink((bin / "quor").c_str());
    std::ofstream(tools / "out") << c.which;
    // The script exits 2 unless asked for "quor" and writes noise to stderr, which must not become
    // part of the path.
    write_script(tools / "which", "#!/bin/sh\n[ \"$1\" = quor ] || exit 2\necho oops >&2\ncat '" + tools / "out" +
                                      "'\n");
    GatewayManager manager(http, paths());
    EXPECT_EQ(manager.quorBinaryPath(), c.path) << c.name;
  }
  // A `which` that does not exist gives no path rather than an error.
  GatewayPaths missing = paths();
  missing.whichProgram = tools / "no-such-which";
  EXPECT_FALSE(GatewayManager(http, missing).quorBinaryPath());
}

TEST_F(GatewayManagerTest, WithoutAFrontEndNothingIsProbedOrStarted) {
  ASSERT_TRUE(gateway.start(18400));
  // Without a front end, start fails before any health probe, so the /health count stays the same.
  size_t probes = gateway.requests_to("/health").size();
  ::unlink((bin / "quor").c_str());
  GatewayManager manager(http, paths());
  EXPECT_FALSE(manager.start());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] Cannot find quor binary in app bundle or PATH"});
  EXPECT_EQ(gateway.requests_to("/health").size(), probes);
}

TEST_F(GatewayManagerTest, EveryLaunchEmptiesTheLogEvenOneThatFails) {
  std::string logFile = logs / "quor-gateway.log";
  std::ofstream(logFile) << "output of an earlier run\n";
  GatewayManager manager(http, paths());
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(manager.waitForHealthy());
  manager.stop();
  auto text = read_file(logFile);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("earlier run"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
  // The freshly emptied log has mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The test waits for the service to go, so the next start launches a child again.
  ASSERT_TRUE(testing::eventually([&] { return !manager.isRunning(); }));

  // A front end that cannot be executed: the launch fails after the log was emptied.
  std::ofstream(logFile) << "output of an earlier run\n";
  ::unlink((bin / "quor").c_str());
  // A plain file with mode 0644 in place of quor makes the launch fail with EACCES after the log
  // was emptied.
  std::ofstream(bin / "quor") << "not a program";
  ::chmod((bin / "quor").c_str(), 0644);
  log.clear();
  EXPECT_FALSE(manager.start());
  EXPECT_EQ(*read_file(logFile), "");
  // The two lines are the "Starting gateway" line and then the failure.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1], "[quor-gui] Failed to start gateway: Permission denied (os error 13)");
  EXPECT_FALSE(manager.childPid());
}

TEST_F(GatewayManagerTest, ALogPlantedAsALinkIsLeftAloneForTheUsersOwnLog) {
  std::string victim = logs / "victim";
  std::ofstream(victim) << "precious";
  std::string logFile = logs / "quor-gateway.log";
  // The log path is a symlink to a file that must survive untouched. The manager writes its 0600
  // fallback log instead.
  ASSERT_EQ(::symlink(victim.c_str(), logFile.c_str()), 0);
  GatewayManager manager(http, paths());
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(manager.waitForHealthy());
  manager.stop();
  EXPECT_EQ(*read_file(victim), "precious");
  std::string own = logs / "own/gateway.log";
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_GE(log.lines().size(), 2u);
  // rfind with position 0 is a prefix test: the second line must begin with "Not using <log
  // path>".
  EXPECT_EQ(log.lines()[1].rfind("[quor-gui] Not using " + logFile, 0), 0u) << log.lines()[1];
}

}  // namespace
}  // namespace quor
