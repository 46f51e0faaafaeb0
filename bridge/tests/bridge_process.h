/*
 * install and install_scripted copy fixtures into a BridgeHome's registry. BridgeProcess starts
 * the built bridge through /bin/sh, so it can change directory and send stderr to a log file. A
 * test then writes lines with send, reads them with next_line, watches the log with log_has, and
 * ends the run with close_and_wait or a signal.
 */
#pragma once
// The real quor-mcp-bridge as a child with pipes, over a temporary home whose
// registry holds copies of the signed fixtures.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bridge/tests/bridge_fixture.h"

namespace quor::testing {

// Both roots come from compile definitions, so the tests use the build's own binary and test-data
// directories.
inline const std::string kBridge = std::string(QUOR_BINARY_DIR) + "/bridge/quor-mcp-bridge";
inline const std::string kFixtures = std::string(QUOR_TESTDATA_DIR) + "/bridge";

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void install(const BridgeHome& home, const std::string& fixture, const std::string& as = "") {
  std::filesystem::path dest = home.quor("mcp/" + (as.empty() ? fixture : as));
  std::filesystem::create_directories(dest.parent_path());
  // The old copy is removed first, so copy never meets an existing file and no file of an earlier
  // fixture survives a reinstall under the same name.
  std::filesystem::remove_all(dest);
  std::filesystem::copy(kFixtures + "/" + fixture, dest, std::filesystem::copy_options::recursive);
}

// The fixture "scripted" runs ./server.sh of the bridge's working directory:
// installs it and writes the script into `home`, where the bridge then runs.
inline void install_scripted(const BridgeHome& home, const std::string& script) {
  install(home, "scripted");
  std::string path = home.path() + "/server.sh";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << script << "\n";
  // owner_all gives the owner read, write and execute, which the script needs to be run.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The bridge as a child with pipes; its log goes to a file. `cwd`: the
// working directory, when not the test's own.
class BridgeProcess {
 public:
  BridgeProcess(const BridgeHome& home, std::vector<std::string> args, const std::string& cwd = "")
      : log_(home.path() + "/bridge.log") {
    SpawnOptions o;
    // "$0" is kBridge and "$@" the test's args. exec replaces the shell, so the child's pid is the
    // bridge's pid. Exit status 99 marks a failed change of directory.
    o.argv = {"/bin/sh", "-c", "if [ -n \"$QUOR_TEST_CWD\" ]; then cd \"$QUOR_TEST_CWD\" || exit 99; fi; "
              "exec \"$0\" \"$@\" 2>\"$QUOR_TEST_LOG\"",
              kBridge};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // Only these variables reach the bridge, so anything else a server reports must have come from
    // the manifest.
    std::vector<std::string> env = {"HOME=" + home.path(), "QUOR_TEST_LOG=" + log_, "NO_COLOR=1",
                                    "PATH=/usr/bin:/bin", "QUOR_LOG=info"};
    if (!cwd.empty()) env.push_back("QUOR_TEST_CWD=" + cwd);
    o.env = env;
    auto child = spawn_process(o);
    EXPECT_TRUE(child.ok());
    child_ = std::move(*child);
  }
  ~BridgeProcess() {
    // A child still running at destruction is killed and reaped, so no bridge outlives its test.
    if (!child_.exited()) {
      ::kill(child_.pid(), SIGKILL);
      child_.wait();
    }
  }
  void send(const std::string& line) {
    std::string s = line + "\n";
    ASSERT_EQ(::write(child_.stdin_fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // The next line from the bridge's stdout, or "" after the timeout.
  std::string next_line(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      // Lines are kept in out_ between calls, so several lines arriving in one read are returned
      // one at a time.
      if (size_t nl = out_.find('\n'); nl != std::string::npos) {
        std::string line = out_.substr(0, nl);
        out_.erase(0, nl + 1);
        return line;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "";
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      // On a timeout or an interrupted poll the loop goes round again, and the deadline check then
      // returns "".
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
      // End of file or a read error also returns "".
      if (n <= 0) return "";
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  bool log_has(const std::string& text, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The log file is reread every 20 ms until the text shows up or the deadline passes.
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string log() const { return slurp(log_); }
  void signal(int sig) { ::kill(child_.pid(), sig); }
  pid_t pid() const { return child_.pid(); }
  void close_input() { child_.close_stdin(); }
  int wait() { return child_.wait(); }
  // Closing stdin gives the bridge end of input; the tests expect it to then exit with its own
  // status.
  int close_and_wait() {
    child_.close_stdin();
    return child_.wait();
  }

 private:
  std::string log_;
  ChildProcess child_;
  std::string out_;
};

}  // namespace quor::testing
