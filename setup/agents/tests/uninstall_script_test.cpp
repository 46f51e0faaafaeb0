// The uninstall script in a temporary root: what it puts back, what it
// removes, and when it stops.
#include "setup/agents/tests/uninstall_fixture.h"

namespace quor::uninstall_testing {
namespace {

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
  // Alice's files are put back all the same.
  EXPECT_EQ(slurp(home_ + "/.claude.json"), kClaudeCode);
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

TEST_F(UninstallScript, ControlCharactersAndBrokenBytesFromAHomePrintAsQuestionMarks) {
  // C1 controls, as UTF-8 and as raw bytes (0x9B is a terminal's CSI), in an
  // entry's name, in the path its note names and in a data_dir.
  put(data_ + "/agent-backups/dddddddddddddddd-\x9b" "31m.json", "{}");
  put(data_ + "/agent-backups/dddddddddddddddd-\x9b" "31m.json.path", "/etc/\xc2\x9b" "2J\x9b" "0m\xc2\x85x\n");
  put(home_ + "/.config/quor/daemon.json", R"({"data_dir": "/srv/\u009b[1m\u0085"})");
  give_home_to_alice();
  ScriptRun run = uninstall();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("refused the kept original " + data_ + "/agent-backups/dddddddddddddddd-?31m.json: it "
                            "names /etc/?2J?0m?x,"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("ignored the data_dir /srv/?[1m? of"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x9b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x85'), std::string::npos) << run.output;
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
}  // namespace quor::uninstall_testing
