/*
 * Tests the front end's install in three parts. The first is the copy that puts the application
 * folder's front end at the install path. The second is the plan that picks between copying,
 * running a privileged installer and doing nothing. The third is install_binary_if_needed, which
 * carries out that plan. Each test builds a fresh temporary tree whose install path points into
 * the tree's own bin folder, so nothing outside the tree is touched. names_in on that folder shows
 * that no temporary file is left behind.
 */
#include "setup/front_end_install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// chmod after writing sets the exact mode, whatever the umask or an earlier mode of the file was.
void put(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Uses lstat, so a link reports its own mode rather than its target's; the result is 0 when
// nothing is there.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives the sorted names without . and ..; a folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

struct Folders {
  TempDir root;
  SetupPaths paths;
  std::string bin = root / "bin";
  Folders() {
    paths.app_dir = root / "app";
    paths.home = root / "home";
    // The install path is redirected into the tree's bin folder. app/share is created so that
    // bundled_resource, app/share/quor, can be written as a file.
    paths.installed_front_end = bin + "/quor";
    for (const std::string& d : {paths.app_dir, paths.app_dir + "/bin", paths.app_dir + "/share", bin})
      ::mkdir(d.c_str(), 0755);
  }
};

// The installed copy is 0755 even though the source is 0600, and bin then holds quor alone.
TEST(InstallFrontEndCopy, NewFileGetsTheBytesAndMode0755) {
  Folders f;
  put(f.paths.bundled_resource(), "#!/bin/sh\necho gateway\n", 0600);
  ASSERT_TRUE(install_front_end_copy(f.paths.bundled_resource(), f.paths.installed_front_end));
  EXPECT_EQ(slurp(f.paths.installed_front_end), "#!/bin/sh\necho gateway\n");
  EXPECT_EQ(mode_of(f.paths.installed_front_end), 0755u);
  EXPECT_EQ(names_in(f.bin), std::vector<std::string>{"quor"});
}

TEST(InstallFrontEndCopy, WhatStoodThereIsReplacedNeverWrittenThroughOrMadeExecutable) {
  Folders f;
  put(f.paths.bundled_resource(), "front end", 0755);
  // A file of someone else's, reached through a link and through a second
  // name (hard link): both keep their bytes and their mode.
  std::string other = f.root / "other";
  put(other, "not ours", 0644);
  // Round 0 puts a symbolic link at the install path and round 1 a hard link to the same file. In
  // both rounds the path is replaced by a new file, so the other file keeps "not ours" and 0644.
  for (int kind = 0; kind < 2; ++kind) {
    ::unlink(f.paths.installed_front_end.c_str());
    int made = kind == 0 ? ::symlink(other.c_str(), f.paths.installed_front_end.c_str())
                         : ::link(other.c_str(), f.paths.installed_front_end.c_str());
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(install_front_end_copy(f.paths.bundled_resource(), f.paths.installed_front_end));
    EXPECT_EQ(slurp(f.paths.installed_front_end), "front end");
    EXPECT_EQ(mode_of(f.paths.installed_front_end), 0755u);
    EXPECT_EQ(slurp(other), "not ours");
    EXPECT_EQ(mode_of(other), 0644u);
  }
  EXPECT_EQ(names_in(f.bin), std::vector<std::string>{"quor"});
}

// A missing source leaves bin empty. A folder at the install path makes the copy fail, and the
// folder stays. A destination in a folder that does not exist fails too.
TEST(InstallFrontEndCopy, FailuresLeaveTheDestinationAndNoTemporaryFile) {
  Folders f;
  put(f.paths.bundled_resource(), "front end", 0755);
  EXPECT_FALSE(install_front_end_copy(f.root / "missing", f.paths.installed_front_end));
  EXPECT_EQ(names_in(f.bin), std::vector<std::string>{});
  // A folder at the destination cannot be replaced by a file.
  ::mkdir(f.paths.installed_front_end.c_str(), 0755);
  EXPECT_FALSE(install_front_end_copy(f.paths.bundled_resource(), f.paths.installed_front_end));
  EXPECT_EQ(names_in(f.bin), std::vector<std::string>{"quor"});
  EXPECT_FALSE(install_front_end_copy(f.paths.bundled_resource(), f.root / "no-folder/quor"));
}

TEST(PlanFrontEndInstall, OnlyTheApplicationFoldersCopyIsEverInstalled) {
  struct Case {
    bool installed;      // an executable front end already in place
    bool resource;       // <app>/share/quor
    bool program;        // <app>/bin/quor
    bool beside;         // a "quor" beside the application folder
    bool writable;
    FrontEndInstall::Kind kind;
    const char* source;  // relative to the application folder
  } cases[] = {
      {true, true, true, false, true, FrontEndInstall::Kind::Nothing, ""},
      {false, true, true, false, true, FrontEndInstall::Kind::Copy, "share/quor"},
      {false, false, true, false, true, FrontEndInstall::Kind::Copy, "bin/quor"},
      {false, false, false, false, true, FrontEndInstall::Kind::Nothing, ""},
      {false, false, false, true, true, FrontEndInstall::Kind::Nothing, ""},
      {false, false, true, true, false, FrontEndInstall::Kind::Privileged, ""},
      {false, false, false, true, false, FrontEndInstall::Kind::Nothing, ""},
  };
  // Rows in order: an executable front end already in place needs nothing, and share/quor is
  // chosen over bin/quor. With neither copy there is nothing to install, even with a quor beside
  // the application folder. A folder that is not writable turns the copy into the installer run
  // alone, but only when the application folder has a copy.
  for (const Case& c : cases) {
    Folders f;
    if (c.installed) put(f.paths.installed_front_end, "installed", 0755);
    if (c.resource) put(f.paths.bundled_resource(), "resource", 0755);
    if (c.program) put(f.paths.bundled_program(), "program", 0755);
    if (c.beside) put(f.root / "quor", "beside", 0755);
    FrontEndInstall plan = plan_front_end_install(f.paths, c.writable);
    // &c - cases prints the index of the failing row.
    EXPECT_EQ(plan.kind, c.kind) << &c - cases;
    if (c.kind == FrontEndInstall::Kind::Copy) {
      EXPECT_EQ(plan.source, f.paths.app_dir + "/" + c.source);
    }
    if (c.kind == FrontEndInstall::Kind::Privileged) {
      EXPECT_EQ(plan.command, std::vector<std::string>{f.paths.app_dir + "/bin/quor-install-front-end"});
    }
  }
}

TEST(InstallBinaryIfNeeded, CopiesIntoAWritableFolderThenHasNothingToDo) {
  Folders f;
  put(f.paths.bundled_resource(), "front end", 0644);
  // Present but not executable: replaced, as the first launch would.
  put(f.paths.installed_front_end, "stale", 0644);
  std::vector<std::vector<std::string>> privileged;
  auto record = [&](const std::vector<std::string>& argv) { privileged.push_back(argv); };
  install_binary_if_needed(f.paths, record);
  // The temporary bin is writable, so run_privileged is never called. The copy gets 0755 although
  // its source is 0644.
  EXPECT_TRUE(privileged.empty());
  EXPECT_EQ(slurp(f.paths.installed_front_end), "front end");
  EXPECT_EQ(mode_of(f.paths.installed_front_end), 0755u);
  // Installed now: nothing more to do.
  install_binary_if_needed(f.paths, record);
  EXPECT_TRUE(privileged.empty());
}

}  // namespace
}  // namespace quor
