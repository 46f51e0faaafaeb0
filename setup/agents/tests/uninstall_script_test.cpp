// The uninstall script in a temporary root: a home whose agent configurations
// the daemon's own pass rewrote, the programs, services and configuration of
// an installed quor, and files that are not quor's.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/testing/temp_home.h"
#include "daemon/agent_config.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempHome;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Every path below the root with its kind and bytes, for "nothing changed".
std::map<std::string, std::string> snapshot(const std::string& root) {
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

const char* const kClaudeCode = R"({"numStartups": 3, "mcpServers": {"fs": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/work"]}, "remote": {"url": "https://mcp.example.test/sse"}}})";
const char* const kCursor = "{\n  \"mcpServers\": {\n    \"git\": {\"command\": \"uvx\", \"args\": [\"mcp-server-git\"], \"env\": {\"GIT_TOKEN\": \"t\"}}\n  }\n}\n";
const char* const kBobClaude = R"({"mcpServers": {"db": {"command": "psql-mcp", "args": ["--ro"]}}})";
const char* const kClaudeDesktop = "{\"mcpServers\":{\"everything\":{\"command\":\"node\",\"args\":[\"everything.js\"]}},\"theme\":\"\\u00e9t\\u00e9\"}";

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
  // A second account, with quor running for it too; only as root.
  const uid_t bob_ = 4243;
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
    pass.data_dir = home + "/.local/state/quor";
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
};

TEST_F(UninstallScript, PutsBackTheAgentsThenRemovesQuorAndRestarts) {
  ScriptRun run = uninstall({"--reboot"});
  ASSERT_EQ(run.status, 0) << run.output;

  // Untouched since the rewrite: the original bytes.
  EXPECT_EQ(slurp(home_ + "/.claude.json"), kClaudeCode);
  struct stat st{};
  ASSERT_EQ(::stat((home_ + "/.claude.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, alice_);
  EXPECT_EQ(slurp(home_ + "/.config/Claude/claude_desktop_config.json"), kClaudeDesktop);
  // Edited since: the edit stays, the wrapping goes.
  std::string cursor = slurp(home_ + "/.cursor/mcp.json");
  EXPECT_EQ(cursor.find("quor"), std::string::npos) << cursor;
  EXPECT_EQ(cursor.find("QUOR_"), std::string::npos) << cursor;
  auto expected_cursor = R"({"mcpServers":{"git":{"args":["mcp-server-git","--repository","/work/repo"],"command":"uvx","env":{"GIT_TOKEN":"t"}}}})";
  std::string compact;
  for (char c : cursor)
    if (c != ' ' && c != '\n') compact += c;
  EXPECT_EQ(compact, expected_cursor);
  // Put under the shim by hand: unwrapped too, since the shim is gone.
  EXPECT_EQ(slurp(home_ + "/.mcp.json"), "{\n  \"mcpServers\": {\n    \"h\": {\n      \"command\": \"hand\",\n"
                                         "      \"args\": [\n        \"-v\"\n      ]\n    }\n  }\n}");
  // Never quor's: unchanged, the link too.
  EXPECT_EQ(slurp(home_ + "/.gemini/settings.json"), R"({"theme": "x"})");
  EXPECT_EQ(slurp(root_ + "/elsewhere/mcp.json"), R"({"mcpServers": {"x": {"command": "y"}}})");
  EXPECT_TRUE(fs::is_symlink(home_ + "/.codeium/windsurf/mcp_config.json"));

  for (const std::string& gone :
       {home_ + "/.config/systemd/user/com.quor.gateway.service",
        home_ + "/.config/systemd/user/default.target.wants/com.quor.gateway.service",
        home_ + "/.config/autostart/com.quor.gui.desktop", home_ + "/.config/autostart/local.quor.tray.desktop",
        home_ + "/.config/quor", home_ + "/.quor", root_ + "/etc/quor", data_, root_ + "/var/lib/quor",
        root_ + "/srv/quor-data", root_ + "/etc/pam.d/quor", root_ + "/tmp/quor-gateway.log",
        root_ + "/usr/local/bin/quor", shim_, bin_ + "/quor-mcp-bridge", bin_ + "/quor-daemon",
        root_ + QUOR_DAEMON_UNIT_FILE, app_})
    EXPECT_FALSE(exists(gone)) << gone;
  for (const std::string& kept : {home_ + "/.config/autostart/editor.desktop", root_ + "/srv/keep.txt",
                                  root_ + "/etc/pam.d/login", root_ + "/usr/local/bin/other-tool",
                                  home_ + "/.local/state/other-tool/state"})
    EXPECT_TRUE(exists(kept)) << kept;

  EXPECT_EQ(slurp(root_ + "/uninstall-commands.log"),
            "systemctl --user --machine=alice@ disable --now com.quor.gateway.service quor-daemon.service\n"
            "end-processes /opt/quor/bin/quor-tray /opt/quor/bin/quor-gui /opt/quor/bin/quor-setup /opt/quor/bin/quor "
            "/opt/quor/share/quor /usr/local/bin/quor " QUOR_INSTALL_BINDIR "/quor-daemon\n"
            "systemctl --user --machine=alice@ daemon-reload\n"
            "forget-two-factor alice\n"
            "systemctl reboot\n");
}

TEST_F(UninstallScript, ASecondRunFindsNothingLeftAndSucceeds) {
  ASSERT_EQ(uninstall().status, 0);
  fs::remove(root_ + "/uninstall-commands.log");
  // The script went with the application folder; run a fresh copy of it.
  put(root_ + "/uninstall-again.sh", slurp(QUOR_UNINSTALL_SCRIPT), fs::perms(0755));
  auto before = snapshot(root_);
  EXPECT_EQ(run_copy(root_ + "/uninstall-again.sh"), 0);
  auto after = snapshot(root_);
  after.erase("/uninstall-commands.log");
  EXPECT_EQ(after, before);
}

TEST_F(UninstallScript, AnAgentFileThatCannotBePutBackStopsEverything) {
  // The user broke the JSON of a rewritten file: its servers still name the
  // shim, so removing the shim would break that agent.
  std::string cursor = slurp(home_ + "/.cursor/mcp.json");
  put(home_ + "/.cursor/mcp.json", cursor + ",");
  auto before = snapshot(root_);
  ScriptRun run = uninstall({"--reboot"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot restore " + home_ + "/.cursor/mcp.json"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("nothing was removed"), std::string::npos) << run.output;
  auto after = snapshot(root_);
  after.erase("/uninstall-commands.log");
  // The files that could be put back are; everything else, the kept copy of
  // the broken one included, is where it was.
  for (const char* restored : {"/home/alice/.claude.json", "/home/alice/.config/Claude/claude_desktop_config.json",
                               "/home/alice/.mcp.json"}) {
    EXPECT_NE(after[restored], before[restored]) << restored;
    after.erase(restored);
    before.erase(restored);
  }
  for (auto it = before.begin(); it != before.end();) {
    // Copies of restored files are let go.
    bool let_go = it->first.starts_with("/home/alice/.local/state/quor/agent-backups/") && !after.count(it->first);
    it = let_go ? before.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(slurp(root_ + "/uninstall-commands.log").find("reboot"), std::string::npos);
}

TEST_F(UninstallScript, TheHomesFilesAreRestoredWithTheUsersRightsOnly) {
  if (alice_ == ::getuid()) GTEST_SKIP() << "needs root to act as another account";
  // A file in the home that only root may read: the restore, acting as the
  // home's owner, cannot put it back, so nothing is removed.
  std::string guarded = home_ + "/.kiro/settings/mcp.json";
  put(guarded, R"({"mcpServers": {"k": {"command": ")" + shim_ + R"(", "args": ["k"]}}})", fs::perms(0600));
  ASSERT_EQ(::lchown(guarded.c_str(), 0, 0), 0);
  ScriptRun run = uninstall();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot restore " + guarded + ": Permission denied"), std::string::npos) << run.output;
  EXPECT_NE(slurp(guarded).find(shim_), std::string::npos);
  EXPECT_TRUE(exists(root_ + "/usr/local/bin/quor-shim"));
}

TEST_F(UninstallScript, EveryAccountIsPutBackAsItsOwner) {
  if (!as_root()) GTEST_SKIP() << "needs root to act as other accounts";
  set_up_bob();
  ScriptRun run = uninstall();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(slurp(bob_home_ + "/.claude.json"), kBobClaude);
  struct stat st{};
  ASSERT_EQ(::stat((bob_home_ + "/.claude.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, bob_);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // His kept original is let go; his quor settings are his to remove.
  EXPECT_TRUE(names_in(bob_home_ + "/.local/state/quor/agent-backups").empty());
  EXPECT_TRUE(exists(bob_home_ + "/.local/state/quor/audit"));
  EXPECT_EQ(slurp(home_ + "/.claude.json"), kClaudeCode);
  EXPECT_FALSE(exists(shim_));
}

TEST_F(UninstallScript, AnotherAccountsFileThatCannotBePutBackStopsEverything) {
  if (!as_root()) GTEST_SKIP() << "needs root to act as other accounts";
  set_up_bob();
  std::string bob_file = bob_home_ + "/.claude.json";
  put(bob_file, slurp(bob_file) + ",", fs::perms(0600));
  give_home(bob_home_, bob_);
  ScriptRun run = uninstall();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot restore " + bob_file), std::string::npos) << run.output;
  EXPECT_TRUE(exists(shim_));
  EXPECT_TRUE(exists(app_));
}

TEST_F(UninstallScript, AWrappedFileReachedThroughALinkStopsEverything) {
  // The user moved the agent's folder and left a link in its place: the file
  // behind it still runs its server under the shim and cannot be put back.
  fs::rename(home_ + "/.cursor", home_ + "/dotfiles-cursor");
  fs::create_directory_symlink("dotfiles-cursor", home_ + "/.cursor");
  give_home_to_alice();
  auto kept = names_in(data_ + "/agent-backups");
  ScriptRun run = uninstall({"--reboot"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot restore " + home_ + "/.cursor/mcp.json: it is reached through the link " + home_ +
                            "/.cursor"),
            std::string::npos)
      << run.output;
  EXPECT_NE(slurp(home_ + "/dotfiles-cursor/mcp.json").find(shim_), std::string::npos);
  // Its kept original stays; the others' were let go with their restore.
  auto left = names_in(data_ + "/agent-backups");
  EXPECT_EQ(left.size(), 2u) << run.output;
  for (const std::string& name : left) EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
  EXPECT_TRUE(exists(shim_));
  EXPECT_EQ(slurp(root_ + "/uninstall-commands.log").find("reboot"), std::string::npos);
}

TEST_F(UninstallScript, ALinkInPlaceOfTheKeptOriginalsLeadsNowhere) {
  // A folder the user cannot change, with a pair that names the user's file.
  std::string guarded = root_ + "/srv/guarded";
  put(guarded + "/0000000000000000-claude.json", "root's bytes");
  put(guarded + "/0000000000000000-claude.json.path", home_ + "/.claude.json\n");
  put(guarded + "/precious", "keep");
  fs::remove_all(data_ + "/agent-backups");
  fs::create_directory_symlink(guarded, data_ + "/agent-backups");
  give_home_to_alice();
  auto before = snapshot(guarded);
  ScriptRun run = uninstall();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("did not read the kept originals in " + data_ + "/agent-backups"), std::string::npos)
      << run.output;
  EXPECT_EQ(snapshot(guarded), before);
  // Put back by unwrapping, without bytes of anyone else's.
  std::string claude = slurp(home_ + "/.claude.json");
  EXPECT_EQ(claude.find("quor"), std::string::npos) << claude;
  EXPECT_NE(claude.find("server-filesystem"), std::string::npos) << claude;
}

TEST_F(UninstallScript, WhatAHomeNamesOutsideItselfIsIgnored) {
  if (as_root()) set_up_bob();
  // A note that names another home's file, and a data_dir outside the home.
  std::string other = as_root() ? bob_home_ + "/.claude.json" : root_ + "/elsewhere/mcp.json";
  std::string other_before = slurp(other);
  std::string evil = R"({"mcpServers": {"db": {"command": "/tmp/evil"}}})";
  put(data_ + "/agent-backups/ffffffffffffffff-claude.json", evil);
  put(data_ + "/agent-backups/ffffffffffffffff-claude.json.path", other + "\n");
  // Names that would drive root's terminal.
  put(data_ + "/agent-backups/eeeeeeeeeeeeeeee-\x1b[2Kx.json", "{}");
  put(data_ + "/agent-backups/eeeeeeeeeeeeeeee-\x1b[2Kx.json.path", "/etc/\x1b]0;owned\x07\x1b[2J\n");
  put(root_ + "/srv/elsewhere/audit/20260101-000000.json", "[]");
  put(home_ + "/.config/quor/daemon.json", R"({"data_dir": "/srv/elsewhere"})");
  give_home_to_alice();
  ScriptRun run = uninstall();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("refused the kept original " + data_ + "/agent-backups/ffffffffffffffff-claude.json"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("ignored the data_dir /srv/elsewhere"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("it names /etc/?]0;owned??[2J,"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(slurp(other).find("evil"), std::string::npos);
  if (as_root()) {
    EXPECT_EQ(slurp(other), kBobClaude);
  } else {
    EXPECT_EQ(slurp(other), other_before);
  }
  EXPECT_TRUE(exists(root_ + "/srv/elsewhere/audit/20260101-000000.json"));
}

TEST_F(UninstallScript, TheSharedGatewayLogGoesOnlyWhenItIsTheUsersOwnFile) {
  std::string log = root_ + "/tmp/quor-gateway.log";
  fs::remove(log);
  put(root_ + "/tmp/target", "not the user's");
  fs::create_symlink(root_ + "/tmp/target", log);
  ASSERT_EQ(uninstall().status, 0);
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_EQ(slurp(root_ + "/tmp/target"), "not the user's");
  if (!as_root()) return;
  // Another account's file of that name stays as well.
  fs::remove(log);
  put(log, "bob's");
  ASSERT_EQ(::lchown(log.c_str(), bob_, bob_), 0);
  put(root_ + "/uninstall-again.sh", slurp(QUOR_UNINSTALL_SCRIPT), fs::perms(0755));
  EXPECT_EQ(run_copy(root_ + "/uninstall-again.sh"), 0);
  EXPECT_EQ(slurp(log), "bob's");
}

}  // namespace
}  // namespace quor
