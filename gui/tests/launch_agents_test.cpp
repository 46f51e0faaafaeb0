/*
 * Tests LaunchAgents, which installs, loads, removes and retires autostart entries through
 * LaunchAgentForms for Linux or macOS. Its GatewayHooks find the quor binary and stop a gateway
 * the GUI started itself. The tools folder is put first on PATH, so systemctl and launchctl
 * resolve to programs whose runs are recorded and whose exit statuses each test sets. GUI log
 * lines are captured. The tests pin the order of commands, the exact log text and which failures
 * leave the agent uninstalled.
 */
#include "gui/launch_agents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "gui/tests/gui_test_support.h"
#include "gui/tests/tool_stand_ins.h"

namespace quor {
namespace {

using testing::CapturedGuiLog;
using testing::exists;
using testing::PathFirst;
using testing::readText;
using testing::TempDir;
using testing::TempHome;
using testing::ToolStandIns;

// What reaches our standard output and error while the object lives.
class CapturedStreams {
 public:
  // Flushes stdio first so earlier buffered output is not redirected into the file. Then it keeps
  // duplicates of fds 1 and 2 and points both at one file, so child processes that inherit them
  // are captured too.
  CapturedStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStreams() { restore(); }
  // Restores the streams before reading, so everything has been flushed to the file; nothing is
  // captured after this call.
  std::string text() {
    restore();
    return readText(file_);
  }

 private:
  void restore() {
    // A saved fd of -1 marks the streams as already restored, so calling text() and then the
    // destructor restores only once.
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  // dir_ must stay declared before file_, because file_ is initialised with a path inside it.
  TempDir dir_{"quor-streams"};
  std::string file_ = dir_ / "out";
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// shellQuiet returns the program's exit status, or -1 when it cannot start, and its output never
// reaches our streams. The bracketed record shows each argument passed separately.
TEST(ShellQuiet, StatusOutputDiscardedAndMinusOneWhenItCannotStart) {
  ToolStandIns tools;
  tools.setExit("enable", 7);
  CapturedStreams streams;
  EXPECT_EQ(shellQuiet(tools.path("systemctl"), {"--user", "enable"}), 7);
  EXPECT_EQ(shellQuiet(tools.path("systemctl"), {"daemon-reload"}), 0);
  EXPECT_EQ(shellQuiet("/nonexistent/launchctl", {"load"}), -1);
  EXPECT_EQ(streams.text(), "");
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{"systemctl [--user] [enable]", "systemctl [daemon-reload]"}));
}

// Hooks handed to LaunchAgents: the first gives the gateway binary's path (none means not found),
// the second counts how often our own gateway is stopped.
struct Quor {
  std::optional<std::string> path = "/opt/quor/bin/quor";
  int stops = 0;
  GatewayHooks hooks() {
    return {[this] { return path; }, [this] { ++stops; }};
  }
};

class LinuxLaunchAgents : public ::testing::Test {
 protected:
  // A new LaunchAgents on each call. Tests that use two instances show that the second sees files
  // the first wrote.
  LaunchAgents agents() {
    return LaunchAgents(linuxLaunchAgentForms(home.path(), app.path()),
                        quor.hooks());
  }
  std::string unitFile() { return home.path() + "/.config/systemd/user/com.quor.gateway.service"; }
  std::string loginEntry() { return home.path() + "/.config/autostart/com.quor.gui.desktop"; }

  TempHome home;
  TempDir app{"quor-app"};
  TempDir logs{"quor-logs"};
  ToolStandIns tools;
  // Puts the tools folder first on PATH for the fixture's life, so a bare "systemctl" resolves
  // there.
  PathFirst path{tools.dir()};
  Quor quor;
  CapturedGuiLog log;
};

// Install writes the unit, reloads systemd, then enables and starts the service. It calls the stop
// hook once after those commands succeed.
TEST_F(LinuxLaunchAgents, InstallWritesTheUnitStartsItAndStopsOurOwnGateway) {
  LaunchAgents a = agents();
  EXPECT_EQ(a.launchAgentPath(), unitFile());
  EXPECT_FALSE(a.launchAgentInstalled());
  EXPECT_TRUE(a.installLaunchAgent());
  EXPECT_TRUE(a.launchAgentInstalled());
  EXPECT_EQ(readText(unitFile()), *gatewayUnit("/opt/quor/bin/quor"));
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{
                              "systemctl [--user] [daemon-reload]",
                              "systemctl [--user] [enable] [--now] [com.quor.gateway.service]",
                          }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[quor-gui] LaunchAgent installed at " + unitFile(),
                                                   "[quor-gui] LaunchAgent loaded"}));
  EXPECT_EQ(quor.stops, 1);
}

TEST_F(LinuxLaunchAgents, RemoveStopsDisablesAndDeletes) {
  LaunchAgents a = agents();
  ASSERT_TRUE(a.installLaunchAgent());
  tools.clearRuns();
  log.clear();
  a.removeLaunchAgent();
  EXPECT_FALSE(a.launchAgentInstalled());
  EXPECT_FALSE(exists(unitFile()));
  // Removal runs the commands in reverse: disable and stop first, then reload.
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{
                              "systemctl [--user] [disable] [--now] [com.quor.gateway.service]",
                              "systemctl [--user] [daemon-reload]",
                          }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[quor-gui] LaunchAgent removed"});
  // Installing again after a removal works the same way.
  EXPECT_TRUE(a.installLaunchAgent());
  EXPECT_TRUE(a.launchAgentInstalled());
}

// The failure line gives the full command and its status, after the line for the written file; the
// stop hook is not called.
TEST_F(LinuxLaunchAgents, AFailingStartIsLoggedWithItsStatusAndLeavesNoFileBehind) {
  tools.setExit("enable", 1);
  LaunchAgents a = agents();
  EXPECT_FALSE(a.installLaunchAgent());
  // Not installed: quitting still stops our gateway, the next launch tries again.
  EXPECT_FALSE(a.launchAgentInstalled());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[quor-gui] LaunchAgent installed at " + unitFile(),
                                      "[quor-gui] systemctl --user enable --now com.quor.gateway.service failed with status 1"}));
  EXPECT_EQ(quor.stops, 0);
}

// A failing disable is only logged; removal goes on and deletes the unit.
TEST_F(LinuxLaunchAgents, AFailingStopIsLoggedAndTheFileStillGoes) {
  LaunchAgents a = agents();
  ASSERT_TRUE(a.installLaunchAgent());
  log.clear();
  tools.setExit("disable", 5);
  a.removeLaunchAgent();
  EXPECT_FALSE(exists(unitFile()));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[quor-gui] systemctl --user disable --now com.quor.gateway.service failed with status 5",
                                      "[quor-gui] LaunchAgent removed"}));
}

TEST_F(LinuxLaunchAgents, NoSystemctlAtAll) {
  // PATH holds only a folder without systemctl, so the OS error is logged after the written-file
  // line and the stop hook is not run.
  testing::ScopedEnv bare("PATH", logs.path());
  LaunchAgents a = agents();
  EXPECT_FALSE(a.installLaunchAgent());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1], "[quor-gui] Failed to install LaunchAgent: No such file or directory (os error 2)");
  EXPECT_EQ(quor.stops, 0);
}

// Both a missing binary and a path with a line break stop install before any file or command. The
// second case logs gatewayUnit's escaping error.
TEST_F(LinuxLaunchAgents, NothingIsWrittenWithoutAGatewayOrForAPathTheUnitCannotCarry) {
  for (std::optional<std::string> found :
       {std::optional<std::string>(), std::optional<std::string>("/opt/q\nExecStartPre=/bin/sh")}) {
    quor.path = found;
    log.clear();
    EXPECT_FALSE(agents().installLaunchAgent());
    EXPECT_FALSE(exists(unitFile()));
    EXPECT_TRUE(tools.runs().empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], found ? "[quor-gui] Failed to install LaunchAgent: the gateway's path: the program of a unit "
                                     "holds a control character"
                                   : "[quor-gui] Cannot find quor binary for LaunchAgent");
  }
}

// The login entry is created only when it is absent; an existing one, even one pointing elsewhere,
// is left as it is.
TEST_F(LinuxLaunchAgents, TheLoginEntryIsWrittenOnceAndNeverRewritten) {
  agents().installAppLoginAgent();
  EXPECT_EQ(readText(loginEntry()), *appAutostartEntry(app.path()));
  EXPECT_TRUE(tools.runs().empty());  // takes effect at the next login

  std::ofstream(loginEntry()) << "[Desktop Entry]\nExec=/old/place/bin/quor-setup\n";
  agents().installAppLoginAgent();
  EXPECT_EQ(readText(loginEntry()), "[Desktop Entry]\nExec=/old/place/bin/quor-setup\n");
}

TEST_F(LinuxLaunchAgents, RetiringTheTrayRemovesItsEntry) {
  std::string entry = home.path() + "/.config/autostart/local.quor.tray.desktop";
  std::vector<std::string> ended;
  LaunchAgentForms forms = linuxLaunchAgentForms(home.path(), app.path());
  // Records each program whose processes would be ended instead of ending any, and reports
  // success.
  forms.endProcesses = [&](const std::string& program) {
    ended.push_back(program);
    return 0;
  };
  LaunchAgents a(forms, quor.hooks());
  ::mkdir((home.path() + "/.config").c_str(), 0700);
  ::mkdir((home.path() + "/.config/autostart").c_str(), 0700);
  std::ofstream(entry) << "[Desktop Entry]\n";
  a.retireLegacyTray();
  EXPECT_FALSE(exists(entry));
  a.retireLegacyTray();  // no entry: the processes are still looked for
  // Both calls ask to end bin/quor-tray under the app folder, whether or not the entry existed,
  // and on Linux no command is run.
  EXPECT_EQ(ended, (std::vector<std::string>{app / "bin/quor-tray", app / "bin/quor-tray"}));
  EXPECT_TRUE(tools.runs().empty());
}

class MacLaunchAgents : public LinuxLaunchAgents {
 protected:
  // uid 501 becomes the gui/501 domain; the optional vector collects the programs endProcesses is
  // asked to end.
  LaunchAgents macAgents(std::vector<std::string>* ended = nullptr) {
    // The stand-in found on PATH in place of /bin/launchctl.
    LaunchAgentForms forms = macLaunchAgentForms(home.path(), "/Applications/quor.app", 501, "launchctl");
    forms.endProcesses = [ended](const std::string& program) {
      if (ended) ended->push_back(program);
      return 0;
    };
    return LaunchAgents(forms, quor.hooks());
  }
  std::string agentsDir() { return home.path() + "/Library/LaunchAgents"; }
};

// On macOS, install writes the plist, loads it and stops our gateway; load's output reaches our
// own streams, unlike shellQuiet's. The login agent is bootstrapped only when its file is first
// written.
TEST_F(MacLaunchAgents, InstallLoadRemoveAndTheLoginAgent) {
  LaunchAgents a = macAgents();
  std::string gateway = agentsDir() + "/com.quor.gateway.plist";
  EXPECT_EQ(a.launchAgentPath(), gateway);
  {
    CapturedStreams streams;
    EXPECT_TRUE(a.installLaunchAgent());
    // launchctl load writes to our own streams.
    EXPECT_EQ(streams.text(), "stand-in output\nstand-in errors\n");
  }
  EXPECT_EQ(readText(gateway), *gatewayAgentPlist("/opt/quor/bin/quor"));
  EXPECT_EQ(quor.stops, 1);
  a.removeLaunchAgent();
  EXPECT_FALSE(exists(gateway));

  std::string login = agentsDir() + "/com.quor.gui.plist";
  {
    CapturedStreams streams;
    a.installAppLoginAgent();
    a.installAppLoginAgent();  // written and bootstrapped once
    EXPECT_EQ(streams.text(), "");
  }
  EXPECT_EQ(readText(login), *appLoginAgentPlist("/Applications/quor.app"));
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{
                              "launchctl [load] [" + gateway + "]",
                              "launchctl [unload] [" + gateway + "]",
                              "launchctl [bootstrap] [gui/501] [" + login + "]",
                          }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[quor-gui] LaunchAgent installed at " + gateway,
                                                   "[quor-gui] LaunchAgent loaded", "[quor-gui] LaunchAgent removed"}));
}

// Nonzero statuses from bootstrap and bootout are logged with the full command but do not stop the
// work. The legacy plist is still deleted and the tray processes are still ended.
TEST_F(MacLaunchAgents, AFailingBootstrapOrBootoutIsLogged) {
  tools.setExit("bootstrap", 37);
  tools.setExit("bootout", 3);
  std::vector<std::string> ended;
  LaunchAgents a = macAgents(&ended);
  a.installAppLoginAgent();
  std::ofstream(agentsDir() + "/local.quor.tray.plist") << "<plist/>";
  a.retireLegacyTray();
  EXPECT_FALSE(exists(agentsDir() + "/local.quor.tray.plist"));
  EXPECT_EQ(ended, std::vector<std::string>{"/Applications/quor.app/Contents/MacOS/quor-tray"});
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{
                              "launchctl [bootstrap] [gui/501] [" + agentsDir() + "/com.quor.gui.plist]",
                              "launchctl [bootout] [gui/501/local.quor.tray]",
                          }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[quor-gui] launchctl bootstrap gui/501 " + agentsDir() + "/com.quor.gui.plist failed with status 37",
                             "[quor-gui] launchctl bootout gui/501/local.quor.tray failed with status 3",
                         }));
}

}  // namespace
}  // namespace quor
