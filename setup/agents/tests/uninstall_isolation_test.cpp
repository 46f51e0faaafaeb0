// What one account can do to root's uninstall from its own home: reach root's
// terminal through a step run as the account, stall or flood the restore,
// stop it for the other homes, or print control characters.
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <pwd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "setup/agents/tests/uninstall_fixture.h"

namespace quor::uninstall_testing {
namespace {

// A process of the account that stops every other process of that account,
// as the account itself could, until it is ended.
class AccountStopper {
 public:
  explicit AccountStopper(uid_t uid) {
    pid_ = ::fork();
    if (pid_ == 0) {
      gid_t gid = uid;
      if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(1);
      for (;;) ::kill(-1, SIGSTOP);
    }
  }
  ~AccountStopper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A file of 1 GiB that takes no room.
void put_sparse_gib(const std::string& path) {
  put(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
}

class UninstallIsolation : public UninstallScript {
 protected:
  void SetUp() override {
    if (!as_root()) GTEST_SKIP() << "needs root to act as other accounts";
    UninstallScript::SetUp();
  }
};

// One way that Bob's home fails; Alice's must be restored all the same.
struct HomeFailure {
  const char* name;
  void (*arrange)(const std::string& bob_home);
  const char* root_owned;  // a file of the home given to root, or null
  bool stop_bob;           // Bob stops his own restore
  int status;
  const char* report;  // in the output, "@" standing for Bob's home
  bool bob_claude_restored;
};

void PrintTo(const HomeFailure& c, std::ostream* out) { *out << c.name; }

std::string bob_backups(const std::string& bob_home) { return bob_home + "/.local/state/quor/agent-backups"; }

const HomeFailure kHomeFailures[] = {
    {"StopsItsOwnRestore",
     [](const std::string& home) {
       // Enough kept pairs that his restore is still running when he stops it.
       for (int i = 0; i < 500; ++i) {
         std::string name = bob_backups(home) + "/" + std::string(16, 'a') + "-" + std::to_string(i) + ".json";
         put(name, "{}");
         put(name + ".path", home + "/.x/" + std::to_string(i) + ".json\n");
       }
     },
     nullptr, true, 1, "cannot restore the files in @: the process did not finish within 2 seconds and was ended",
     false},
    {"SparseNoteOfAGiB",
     [](const std::string& home) {
       put_sparse_gib(bob_backups(home) + "/bbbbbbbbbbbbbbbb-big.json.path");
       put(bob_backups(home) + "/bbbbbbbbbbbbbbbb-big.json", "{}");
     },
     nullptr, false, 0,
     "did not read the kept original @/.local/state/quor/agent-backups/bbbbbbbbbbbbbbbb-big.json.path: it is larger "
     "than 4096 bytes",
     true},
    {"SparseKeptCopyOfAGiB",
     [](const std::string& home) {
       for (const auto& e : fs::directory_iterator(bob_backups(home)))
         if (!e.path().string().ends_with(".path")) put_sparse_gib(e.path().string());
     },
     nullptr, false, 0, "it is larger than 67108864 bytes", false},
    {"SparseAgentFileOfAGiB", [](const std::string& home) { put_sparse_gib(home + "/.cursor/mcp.json"); }, nullptr,
     false, 1, "cannot restore @/.cursor/mcp.json: it is larger than the 67108864 bytes the restore reads", true},
    {"AFileItsOwnerCannotRead",
     [](const std::string& home) { put(home + "/.kiro/settings/mcp.json", R"({"mcpServers": {}})", fs::perms(0600)); },
     "/.kiro/settings/mcp.json", false, 1, "cannot restore @/.kiro/settings/mcp.json: Permission denied", true},
};

class HomeThatFails : public UninstallIsolation, public ::testing::WithParamInterface<HomeFailure> {
 protected:
  void SetUp() override {
    if (GetParam().stop_bob) bob_ = 4251;
    UninstallIsolation::SetUp();
  }
};

TEST_P(HomeThatFails, IsNamedAndEveryOtherHomeIsStillRestored) {
  const HomeFailure& c = GetParam();
  set_up_bob();
  c.arrange(bob_home_);
  give_home(bob_home_, bob_);
  if (c.root_owned != nullptr) {
    ASSERT_EQ(::lchown((bob_home_ + c.root_owned).c_str(), 0, 0), 0);
  }

  BoundedRun run;
  {
    std::optional<AccountStopper> stopper;
    if (c.stop_bob) stopper.emplace(bob_);
    run = restore({"--time-limit", "2"});
  }
  ASSERT_TRUE(run.finished) << "the restore did not end within a minute:\n" << run.output.substr(0, 4096);
  EXPECT_EQ(run.status, c.status) << run.output;
  std::string report = c.report;
  if (size_t at = report.find('@'); at != std::string::npos) report.replace(at, 1, bob_home_);
  EXPECT_NE(run.output.find(report), std::string::npos) << run.output;
  EXPECT_LT(run.bytes, size_t{64} << 10) << run.output.substr(0, 4096);
  EXPECT_EQ(slurp(home_ + "/.claude.json"), kClaudeCode) << run.output;
  if (c.bob_claude_restored) {
    EXPECT_EQ(slurp(bob_home_ + "/.claude.json"), kBobClaude) << run.output;
  }
  // Neither root nor a home's child held a GiB: reading stops at the caps.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L << 10) << "KiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeThatFails, ::testing::ValuesIn(kHomeFailures),
                         [](const auto& param) { return std::string(param.param.name); });

// The script run from a root shell's terminal: its controlling terminal and
// standard input; its output into a pipe.
ScriptRun uninstall_on_terminal(const std::string& script, const std::string& root, std::vector<std::string> env) {
  ScriptRun run{-1, ""};
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  std::string terminal = ::ptsname(master);
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<char*> argv{const_cast<char*>("/bin/bash"), const_cast<char*>(script.c_str()),
                          const_cast<char*>("--root"), const_cast<char*>(root.c_str()), nullptr};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int tty = ::setsid() < 0 ? -1 : ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::dup2(tty, 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(UninstallIsolation, WhatRunsAsTheUserHasNoTerminalAndNothingToRead) {
  // An rm that notes, for each run, its account, its controlling terminal
  // (0: none), its session, whether /dev/tty opens, which descriptors are
  // terminals and what its standard input is.
  const std::string report = root_ + "/tmp/terminal-report";
  put(root_ + "/fakebin/rm",
      "#!/bin/bash\n"
      "read -r -a f </proc/$$/stat\n"
      "line=\"uid=$EUID tty=${f[6]} session=$([[ ${f[5]} == \"$$\" ]] && echo own || echo shared)\"\n"
      "if ( exec 3</dev/tty ) 2>/dev/null; then line+=\" /dev/tty-opens\"; fi\n"
      "for fd in /proc/$$/fd/*; do [[ -t ${fd##*/} ]] && line+=\" terminal-fd=${fd##*/}\"; done\n"
      "line+=\" stdin=$(readlink /proc/$$/fd/0)\"\n"
      "echo \"$line\" >>" + report + "\n"
      "exec /usr/bin/rm \"$@\"\n",
      fs::perms(0755));
  ScriptRun run = uninstall_on_terminal(app_ + "/share/uninstall.sh", root_,
                                        {"PATH=" + root_ + "/fakebin:/usr/bin:/bin",
                                         "PKEXEC_UID=" + std::to_string(alice_), "HOME=" + test_home_.path()});
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(slurp(report));
  int as_alice = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("uid=" + std::to_string(alice_) + " ")) continue;
    ++as_alice;
    EXPECT_EQ(line, "uid=" + std::to_string(alice_) + " tty=0 session=own stdin=/dev/null");
  }
  EXPECT_GE(as_alice, 3) << slurp(report);
}

TEST_F(UninstallIsolation, ACommandRunAsTheUserIsEndedOnTimeAndItsOutputMadePrintable) {
  const std::string account = std::to_string(alice_);
  const std::string held = root_ + "/tmp/held-pid";
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string output;  // all of it, or a part when `whole` is false
    bool whole;
  } cases[] = {
      {"its exit status", "exit 3", 3, "", true},
      {"controls and broken bytes", R"(printf 'a\033]0;x\007\302\233b\233c\n' >&2)", 0, "a?]0;x??b?c\n", true},
      {"stops itself", "kill -STOP $$", 124, "did not finish within 2 seconds and was ended", false},
      // A process left behind that holds the output open keeps nobody waiting.
      {"leaves a process behind", "sleep 30 & echo $! >" + held, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedRun run = run_helper({"--as-user", account, account, "--time-limit", "2", "--", "/bin/sh", "-c", c.script});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.whole) {
      EXPECT_EQ(run.output, c.output);
    } else {
      EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
  }
  if (pid_t left = std::atoi(slurp(held).c_str()); left > 0) ::kill(left, SIGKILL);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Root's variables, its session's among them, never reach the account's
// command: it gets its own names, home and shell, a fixed PATH and a locale.
TEST_F(UninstallIsolation, ACommandRunAsTheUserGetsTheAccountsEnvironmentAndNoneOfRoots) {
  const passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  const std::string path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  const struct {
    const char* name;
    uid_t uid;
    std::string lang;
    std::vector<std::string> env;  // all of it
  } cases[] = {
      {"an account of the system", 65534, "LANG=de_DE.UTF-8",
       {std::string("HOME=") + nobody->pw_dir, "LANG=de_DE.UTF-8", std::string("LOGNAME=") + nobody->pw_name, path,
        std::string("SHELL=") + nobody->pw_shell, std::string("USER=") + nobody->pw_name}},
      {"a uid without an account", alice_, "LANG=../../tmp/locale",
       {"HOME=/", "LANG=C.UTF-8", path, "SHELL=/bin/sh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = std::to_string(c.uid);
    BoundedRun run = run_helper({"--as-user", account, account, "--", "env"},
                                {c.lang, "QUOR_ROOT_MARKER=root-only", "SUDO_USER=root", "PKEXEC_UID=0",
                                 "XDG_RUNTIME_DIR=/run/user/0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("root-only"), std::string::npos) << run.output;
    EXPECT_EQ(sorted_lines(run.output), c.env) << run.output;
  }
}

// Root's working folder, inside a folder only root may enter, and any
// descriptor root left open stay root's: the command starts in "/" and can
// read nothing of them, nor hand them on.
TEST_F(UninstallIsolation, ACommandRunAsTheUserGetsNoFolderOrDescriptorOfRoots) {
  // The account may read the file and search its folder, only not reach
  // them from "/".
  const std::string private_dir = root_ + "/root-private";
  const std::string work = private_dir + "/work";
  fs::create_directories(work);
  fs::permissions(private_dir, fs::perms::owner_all);
  put(work + "/secret.txt", "root-secret\n");
  fs::permissions(work + "/secret.txt", fs::perms(0644));
  const std::string account = std::to_string(alice_);
  // Started from the private folder with it and the file open and
  // inheritable, as a careless caller might.
  BoundedRun run = run_helper(
      {"--as-user", account, account, "--", "/bin/sh", "-c",
       "pwd; cat ./secret.txt 2>/dev/null || echo no-file; cat 2>/dev/null <&7 || echo no-fd; "
       "for fd in /proc/$$/fd/*; do readlink \"$fd\" || :; done"},
      {}, {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" 7<secret.txt 8<.", "sh", work});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.output.starts_with("/\nno-file\nno-fd\n")) << run.output;
  EXPECT_EQ(run.output.find("root-secret"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(private_dir), std::string::npos) << run.output;
}

// Whether a process of the account's command is still there: gone, or its
// pid now names another program.
bool still_runs(pid_t pid, const std::string& cmdline) {
  return pid > 0 && slurp("/proc/" + std::to_string(pid) + "/cmdline") == cmdline;
}

// A process the command started in a session of its own (`setsid`), whose
// parent may have died, is still one of the command's: it is ended at the
// time limit, and when the command exits, with the command.
TEST_F(UninstallIsolation, NothingACommandStartedOutlivesIt) {
  const std::string account = std::to_string(alice_);
  const std::string held = root_ + "/tmp/held-pid";
  // Run in the command's own shell (".") or in a shell that exits at once.
  const std::string leave = root_ + "/tmp/leave.sh";
  put(leave, "setsid sh -c 'echo $$ >" + held + "; exec sleep 61' &\nuntil [ -s " + held +
                 " ]; do sleep 0.05; done\n");
  const struct {
    const char* name;
    std::string script;
    int status;
  } cases[] = {
      {"at the time limit", ". " + leave + "; sleep 30", 124},
      {"at the time limit, its parent gone", "sh " + leave + "; sleep 30", 124},
      {"after the command's exit", ". " + leave + "; exit 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(held);
    BoundedRun run = run_helper({"--as-user", account, account, "--time-limit", "2", "--", "/bin/sh", "-c", c.script});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.status, c.status) << run.output;
    pid_t left = std::atoi(slurp(held).c_str());
    EXPECT_GT(left, 0);
    EXPECT_FALSE(still_runs(left, std::string("sleep\0" "61\0", 9)));
    if (still_runs(left, std::string("sleep\0" "61\0", 9))) ::kill(left, SIGKILL);
  }
}

}  // namespace
}  // namespace quor::uninstall_testing
