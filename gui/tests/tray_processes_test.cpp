/*
 * Checks how the tray's processes are chosen and ended. processesToEnd filters a process table by
 * user, by exact executable path and by the caller's own pid. endProgramProcesses ends the live
 * processes run from a given file and returns how many it ended. The live tests copy the system's
 * sleep program under temporary names and start children through Children. They wait until each
 * child shows the expected executable, then check the count and which children exited.
 */
#include "gui/tray_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

TEST(TrayProcesses, OnlyThisUsersProcessesRunningExactlyTheProgram) {
  const std::string tray = "/opt/quor/bin/quor-tray";
  const std::vector<ProcessEntry> table{
      {10, 1000, tray},
      {11, 1000, tray + " (deleted)"},        // replaced on disk since it started
      {12, 1001, tray},                       // another user's
      {13, 1000, "/usr/bin/vim"},             // editing the tray, say
      {14, 1000, tray + "-helper"},           // a name that starts like it
      {15, 1000, "/opt/quor/bin/quor-tra"},   // a name it starts like
      {16, 1000, tray + " (deleted)x"},
      {17, 1000, "/other" + tray},
      {18, 1000, tray},                       // ourselves
  };
  // A process matches on the exact path, or that path plus " (deleted)", and only for the given
  // user. The caller's pid 18 is left out, and an empty path matches nothing.
  EXPECT_EQ(processesToEnd(table, 1000, {tray}, 18), (std::vector<pid_t>{10, 11}));
  EXPECT_EQ(processesToEnd(table, 1001, {tray}, 18), (std::vector<pid_t>{12}));
  EXPECT_TRUE(processesToEnd(table, 1000, {""}, 18).empty());
}

// Children that are ended and reaped when the test ends, however it ends.
class Children {
 public:
  // Skips entries whose spawn failed, kills any child that is still running, then waits on each
  // one so none is left unreaped.
  ~Children() {
    for (ChildProcess& c : children_) {
      if (c.pid() <= 0) continue;
      if (!c.try_wait()) ::kill(c.pid(), SIGKILL);
      c.wait();
    }
  }
  // Output goes to /dev/null. A failed spawn still pushes an empty ChildProcess, so the returned
  // reference is always to a stored element.
  ChildProcess& start(std::vector<std::string> argv) {
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    SpawnOptions options;
    options.argv = std::move(argv);
    options.pipe_stdin = false;
    options.stdout_fd = null.get();
    auto child = spawn_process(options);
    EXPECT_TRUE(child) << options.argv[0];
    children_.push_back(child ? std::move(*child) : ChildProcess());
    return children_.back();
  }

 private:
  // A deque keeps the references returned by start valid as more children are added.
  std::deque<ChildProcess> children_;
};

bool hasExecutable(pid_t pid, const std::string& exe) {
  // Polls up to 500 times, 10 ms apart, which is about five seconds. The prefix match also accepts
  // a path listed with " (deleted)" after it.
  for (int i = 0; i < 500; ++i) {
    for (const ProcessEntry& p : listProcesses()) {
      if (p.pid == pid && p.executable.starts_with(exe)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void copyProgram(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ::chmod(to.c_str(), 0755);
}

TEST(TrayProcesses, TheTrayEndsAndADecoyThatOnlyNamesItSurvives) {
  TempDir app{"quor-app"};
  std::filesystem::create_directories(app / "bin");
  std::string tray = app / "bin/quor-tray";
  copyProgram("/bin/sleep", tray);
  copyProgram("/bin/sleep", app / "bin/quor-tray-helper");

  Children children;
  ChildProcess& running = children.start({tray, "60"});
  // Started from a copy that an update has since replaced.
  ChildProcess& replaced = children.start({tray, "60"});
  // Waits until the child is running the file before the file is removed, so the child cannot end
  // up starting the new copy.
  ASSERT_TRUE(hasExecutable(replaced.pid(), tray));
  ::unlink(tray.c_str());
  copyProgram("/bin/sleep", tray);
  // Its command line holds the tray's path; its executable is tail.
  ChildProcess& decoy = children.start({"/usr/bin/tail", "-f", tray});
  ChildProcess& similar = children.start({app / "bin/quor-tray-helper", "60"});
  ASSERT_TRUE(hasExecutable(running.pid(), tray));
  ASSERT_TRUE(hasExecutable(decoy.pid(), "/usr/bin/tail"));
  ASSERT_TRUE(hasExecutable(similar.pid(), app / "bin/quor-tray-helper"));

  // Two processes are ended, both started from the tray's path. The tail decoy and the helper with
  // the longer name keep running.
  EXPECT_EQ(endProgramProcesses(tray), 2);
  EXPECT_TRUE(running.wait_for(10000));
  EXPECT_TRUE(replaced.wait_for(10000));
  EXPECT_FALSE(decoy.try_wait());
  EXPECT_FALSE(similar.try_wait());
}

TEST(TrayProcesses, AnApplicationFolderReachedThroughALinkIsStillFound) {
  TempDir root{"quor-app"};
  std::filesystem::create_directories(root / "real/bin");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  copyProgram("/bin/sleep", root / "real/bin/quor-tray");
  Children children;
  ChildProcess& tray = children.start({root / "real/bin/quor-tray", "60"});
  ASSERT_TRUE(hasExecutable(tray.pid(), root / "real/bin/quor-tray"));
  // Naming the tray through the linked folder still ends the one process that was run from the
  // real path.
  EXPECT_EQ(endProgramProcesses(root / "link/bin/quor-tray"), 1);
  EXPECT_TRUE(tray.wait_for(10000));
}

}  // namespace
}  // namespace quor
