#pragma once
// Starts the real quor-daemon in a temporary world: its own HOME, system
// configuration folder, socket and data directory. Log events land in a file.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "daemon/tests/test_support.h"

namespace quor::testing {

class DaemonWorld {
 public:
  DaemonWorld() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(etc());
    write_file(shim(), "#!/bin/sh\nexit 0\n");
    ::chmod(shim().c_str(), 0755);
  }
  ~DaemonWorld() { stop(); }

  std::string home() const { return root / "home"; }
  std::string etc() const { return root / "etc"; }
  std::string socket_path() const { return root / "d.sock"; }
  std::string data_dir() const { return root / "data"; }
  std::string audit_dir() const { return root / "data/audit"; }
  std::string user_config() const { return home() + "/.config/quor/daemon.json"; }
  // A stand-in for the installed shim, so that the agent pass rewrites.
  std::string shim() const { return root / "bin/quor-shim"; }

  // A daemon.json naming this world's socket, data directory and shim.
  std::string config_text(std::string_view socket, std::string_view data) const {
    return std::string(R"({"socket_path":")") + std::string(socket) + R"(","data_dir":")" + std::string(data) +
           R"(","shim_binary":")" + shim() + R"("})";
  }
  void write_user_config() { write_file(user_config(), config_text(socket_path(), data_dir())); }

  // Starts the program; `umask_bits` applies in the child before exec.
  void start(mode_t umask_bits = 022, const char* log_filter = nullptr) {
    stop();
    std::string out = root / "stdout.log";
    std::string err = root / "stderr.log";
    std::filesystem::remove(out);  // so that waiting never sees an earlier run's events
    std::vector<std::string> env{"HOME=" + home(), "QUOR_DAEMON_ETC_DIR=" + etc(), "NO_COLOR=1", "PATH=/usr/bin:/bin"};
    if (log_filter != nullptr) env.push_back(std::string("QUOR_LOG=") + log_filter);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = QUOR_DAEMON_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::umask(umask_bits);
      if (account && (::setgroups(0, nullptr) != 0 || ::setresgid(account->gid, account->gid, account->gid) != 0 ||
                      ::setresuid(account->uid, account->uid, account->uid) != 0))
        ::_exit(127);
      if (::chdir(root.path().c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }

  // Waits until the daemon logged `text` (or exited); true when it did.
  bool wait_for_log(std::string_view text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(root / "stdout.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool start_ready(mode_t umask_bits = 022, const char* log_filter = nullptr) {
    start(umask_bits, log_filter);
    return wait_for_log("quor daemon ready");
  }

  // The exit status, once the daemon ended by itself within the time-out.
  std::optional<int> wait_exit(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  void kill_hard() { stop(); }
  void send_signal(int signal) { ::kill(pid_, signal); }
  bool running() const { return pid_ > 0; }

  // Log lines without their time stamps.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : split_lines(read_file(root / "stdout.log"))) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  std::string stderr_text() const { return read_file(root / "stderr.log"); }

  Client connect() {
    auto c = Client::connect(socket_path());
    if (!c) throw std::runtime_error("cannot connect to " + socket_path());
    return std::move(*c);
  }

  TempDir root;
  // The account the daemon runs as; none: ours.
  struct Account {
    uid_t uid;
    gid_t gid;
  };
  std::optional<Account> account;

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
};

}  // namespace quor::testing
