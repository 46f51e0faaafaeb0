#pragma once
// The uninstall script's fixture: a temporary root with a home whose agent
// configurations the daemon's own pass rewrote, the programs, services and
// configuration of an installed quor, and files that are not quor's.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/testing/temp_home.h"
#include "base/unique_fd.h"
#include "daemon/agent_config.h"

namespace quor::uninstall_testing {

namespace fs = std::filesystem;
using quor::testing::TempDir;
using quor::testing::TempHome;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

inline bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Every path below the root with its kind and bytes, for "nothing changed".
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().string().substr(root.size());
    if (e.is_symlink())
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = slurp(e.path().string());
    else
      out[rel] = "dir";
  }
  return out;
}

struct ScriptRun {
  int status;
  std::string output;
};

inline const char* const kClaudeCode = R"({"numStartups": 3, "mcpServers": {"fs": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/work"]}, "remote": {"url": "https://mcp.example.test/sse"}}})";
inline const char* const kCursor = "{\n  \"mcpServers\": {\n    \"git\": {\"command\": \"uvx\", \"args\": [\"mcp-server-git\"], \"env\": {\"GIT_TOKEN\": \"t\"}}\n  }\n}\n";
inline const char* const kBobClaude = R"({"mcpServers": {"db": {"command": "psql-mcp", "args": ["--ro"]}}})";
inline const char* const kClaudeDesktop = "{\"mcpServers\":{\"everything\":{\"command\":\"node\",\"args\":[\"everything.js\"]}},\"theme\":\"\\u00e9t\\u00e9\"}";

class UninstallScript : public ::testing::Test {
 protected:
  TempHome test_home_;  // nothing below may touch the real one
  TempDir tmp_{"quor-uninstall"};
  const std::string root_ = tmp_.path();
  const std::string home_ = root_ + "/home/alice";
  const std::string app_ = root_ + "/opt/quor";
  const std::string bin_ = root_ + QUOR_INSTALL_BINDIR;
  const std::string shim_ = bin_ + "/quor-shim";
  // The daemon's data folder as its per-user service sets it up.
  const std::string data_ = home_ + "/.local/state/quor";

  // The user who asked for the removal. As root the test gives the home to
  // another account, so the script's and the restore's change of identity is
  // exercised; otherwise the test's own identity stands in.
  const uid_t alice_ = ::geteuid() == 0 ? 4242 : ::getuid();
  // A second account, with quor running for it too; only as root. A test
  // that acts as Bob on every process of his (SIGSTOP) gives him a uid of
  // his own before SetUp, so that tests run beside it are not touched.
  uid_t bob_ = 4243;
  const std::string bob_home_ = root_ + "/home/bob";
  bool as_root() const { return alice_ != ::getuid(); }

  void SetUp() override {
    fs::permissions(root_, fs::perms(0755));
    put(root_ + "/etc/passwd", "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\nalice:x:" + std::to_string(alice_) +
                                   ":" + std::to_string(alice_) + ":Alice:/home/alice:/bin/bash\nbob:x:" +
                                   std::to_string(bob_) + ":" + std::to_string(bob_) + ":Bob:/home/bob:/bin/bash\n");
    // The installed programs, the front end that setup put in place, the
    // daemon's user service.
    for (const char* name : {"quor-shim", "quor-mcp-bridge", "quor-daemon"})
      put(bin_ + "/" + name, "#!/bin/sh\n", fs::perms(0755));
    put(root_ + "/usr/local/bin/quor", "#!/bin/sh\n", fs::perms(0755));
    put(root_ + "/usr/local/bin/other-tool", "keep", fs::perms(0755));
    put(root_ + QUOR_DAEMON_UNIT_FILE, "[Service]\n");
    put(app_ + "/bin/quor-gui", "gui", fs::perms(0755));
    put(app_ + "/share/uninstall.sh", slurp(QUOR_UNINSTALL_SCRIPT), fs::perms(0755));
    fs::copy_file(QUOR_RESTORE_PROGRAM, app_ + "/bin/quor-restore-agent-configs");
    fs::permissions(app_ + "/bin/quor-restore-agent-configs", fs::perms(0755));

    // Agent configurations as the agents wrote them, then the daemon's pass.
    put(home_ + "/.claude.json", kClaudeCode, fs::perms(0600));
    put(home_ + "/.cursor/mcp.json", kCursor);
    put(home_ + "/.config/Claude/claude_desktop_config.json", kClaudeDesktop);
    put(home_ + "/.gemini/settings.json", R"({"theme": "x"})");
    put(root_ + "/elsewhere/mcp.json", R"({"mcpServers": {"x": {"command": "y"}}})");
    fs::create_directories(home_ + "/.codeium/windsurf");
    fs::create_symlink(root_ + "/elsewhere/mcp.json", home_ + "/.codeium/windsurf/mcp_config.json");
    give_home_to_alice();
    protect(home_);
    ASSERT_NE(slurp(home_ + "/.claude.json"), kClaudeCode) << "the daemon's pass rewrote nothing";
    ASSERT_NE(slurp(home_ + "/.cursor/mcp.json"), kCursor);
    // After the rewrite the user added an argument to one server.
    std::string cursor = slurp(home_ + "/.cursor/mcp.json");
    size_t at = cursor.find("\"mcp-server-git\"");
    ASSERT_NE(at, std::string::npos) << cursor;
    cursor.insert(at + 16, ",\n        \"--repository\",\n        \"/work/repo\"");
    put(home_ + "/.cursor/mcp.json", cursor);
    // A server put under the shim by hand, of which no copy was kept.
    put(home_ + "/.mcp.json", R"({"mcpServers": {"h": {"command": ")" + shim_ + R"(", "args": ["hand", "-v"]}}})");

    // Services, the tray, configuration and logs of an installed quor.
    put(home_ + "/.config/systemd/user/com.quor.gateway.service", "[Unit]\n");
    fs::create_directories(home_ + "/.config/systemd/user/default.target.wants");
    fs::create_symlink("../com.quor.gateway.service",
                       home_ + "/.config/systemd/user/default.target.wants/com.quor.gateway.service");
    put(home_ + "/.config/autostart/com.quor.gui.desktop", "[Desktop Entry]\n");
    put(home_ + "/.config/autostart/local.quor.tray.desktop", "[Desktop Entry]\n");
    put(home_ + "/.config/autostart/editor.desktop", "[Desktop Entry]\n");
    put(home_ + "/.config/quor/settings.json", "{}");
    put(home_ + "/.config/quor/daemon.json",
        R"({"socket_path": "/run/user/1000/quor.sock", "data_dir": "/home/alice/.local/state/quor"})");
    put(home_ + "/.local/state/other-tool/state", "keep");
    put(home_ + "/.quor/audit.db", "db");
    put(home_ + "/.quor/mcp/x/manifest.toml", "id = 'x'");
    put(root_ + "/etc/quor/daemon.json", R"({"data_dir": "/srv/quor-data"})");
    put(root_ + "/srv/quor-data/audit/20260101-000000.json", "[]");
    put(root_ + "/srv/keep.txt", "keep");
    put(data_ + "/audit/20260101-000000.json", "[]");
    put(root_ + "/var/lib/quor/audit/20260101-000000.json", "[]");
    put(root_ + "/etc/pam.d/quor", "auth required pam_unix.so\n");
    put(root_ + "/etc/pam.d/login", "keep\n");
    put(root_ + "/tmp/quor-gateway.log", "log");
    fs::permissions(root_ + "/tmp", fs::perms(01777));
    ASSERT_EQ(::lchown((root_ + "/tmp/quor-gateway.log").c_str(), alice_, alice_), 0);
    give_home_to_alice();
  }

  // The daemon's pass over `home`, its originals kept in the home's state
  // folder, as the per-user service sets it up.
  void protect(const std::string& home) {
    AgentPassSettings pass;
    pass.home = home;
    pass.shim_path = shim_;
    pass.socket_path = "/var/run/quor.sock";
    pass.api_endpoint = "https://api.example.test";
    const std::string data = home + "/.local/state/quor";
    fs::create_directories(data);
    UniqueFd data_folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    pass.data_folder = data_folder.get();
    protect_agent_configs(pass);
  }

  void give_home_to_alice() { give_home(home_, alice_); }
  static void give_home(const std::string& home, uid_t uid) {
    if (uid == ::getuid()) return;
    ASSERT_EQ(::lchown(home.c_str(), uid, uid), 0);
    for (const auto& e : fs::recursive_directory_iterator(home))
      ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }

  // Bob's agent, put under the shim by his own daemon.
  void set_up_bob() {
    put(bob_home_ + "/.claude.json", kBobClaude, fs::perms(0600));
    protect(bob_home_);
    ASSERT_NE(slurp(bob_home_ + "/.claude.json"), kBobClaude);
    put(bob_home_ + "/.local/state/quor/audit/20260101-000000.json", "[]");
    give_home(bob_home_, bob_);
  }

  // The names in a folder.
  static std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (fs::is_directory(fs::symlink_status(dir)))
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The exit status of the script copied to `script`, its output left to the
  // test's; -1 when it did not start.
  int run_copy(const std::string& script) {
    SpawnOptions o;
    o.argv = {"/bin/bash", script, "--root", root_};
    o.pipe_stdin = false;
    o.pipe_stdout = false;
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "PKEXEC_UID=" + std::to_string(alice_)};
    auto child = spawn_process(o);
    EXPECT_TRUE(child.ok());
    return child.ok() ? child->wait() : -1;
  }

  ScriptRun uninstall(std::vector<std::string> extra = {}) {
    SpawnOptions o;
    o.argv = {"/bin/bash", app_ + "/share/uninstall.sh", "--root", root_};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.pipe_stdin = false;
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "PKEXEC_UID=" + std::to_string(alice_),
                                     "HOME=" + test_home_.path()};
    // The script prints to standard error; gather both in one pipe.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    o.pipe_stdout = false;
    o.stdout_fd = fds[1];
    o.stderr_fd = fds[1];
    auto child = spawn_process(o);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_TRUE(child.ok());
    return {child.ok() ? child->wait() : -1, out};
  }

  struct BoundedRun {
    int status = -1;
    std::string output;  // standard output and error, the first MiB
    size_t bytes = 0;    // all of it
    bool finished = false;
  };

  // The restore program on the test's root as the script runs it, with
  // `extra` options.
  BoundedRun restore(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--root", root_, "--data-dir", root_ + "/var/lib/quor", "--daemon-config",
                                  root_ + "/etc/quor/daemon.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_helper(args);
  }

  // The installed restore program with `args` (and `env` besides PATH and
  // HOME), started by `launcher` when one is given. Its output is kept up to
  // a MiB and counted beyond, and it is ended after a minute, so that a run
  // that floods or hangs fails the test instead of stalling it.
  BoundedRun run_helper(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::vector<std::string>& launcher = {}) {
    SpawnOptions o;
    o.argv = launcher;
    o.argv.push_back(app_ + "/bin/quor-restore-agent-configs");
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.pipe_stdin = false;
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + test_home_.path()};
    o.env->insert(o.env->end(), env.begin(), env.end());
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    o.pipe_stdout = false;
    o.stdout_fd = fds[1];
    o.stderr_fd = fds[1];
    auto child = spawn_process(o);
    ::close(fds[1]);
    BoundedRun run;
    if (!child.ok()) {
      ADD_FAILURE() << child.error().message();
      ::close(fds[0]);
      return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[65536];
    for (std::optional<int> status; !status;) {
      status = child->try_wait();
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        run.bytes += static_cast<size_t>(n);
        if (run.output.size() < (size_t{1} << 20)) run.output.append(buf, static_cast<size_t>(n));
      }
      if (status) {
        run.status = *status;
        run.finished = true;
      } else if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child->pid(), SIGKILL);
        child->wait();
        break;
      } else {
        pollfd p{fds[0], POLLIN, 0};
        ::poll(&p, 1, 20);
      }
    }
    ::close(fds[0]);
    return run;
  }
};

}  // namespace quor::uninstall_testing
