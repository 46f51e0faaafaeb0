/*
 * Checks when setup counts as complete and which paths SetupPaths derives. Each case builds a
 * fresh tree in which the installed front end and the data directory take a different kind of
 * file.
 */
#include "setup/setup_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

TEST(SetupComplete, NeedsAnExecutableFrontEndAndTheDataDirectory) {
  // These kinds are passed to the setup_complete check below as file types, not as contents.
  enum class FrontEnd { Missing, Executable, NotExecutable, Folder, LinkToExecutable };
  enum class Data { Missing, Folder, File, DanglingLink };
  struct Case {
    FrontEnd front_end;
    Data data;
    bool complete;
  } cases[] = {
      {FrontEnd::Executable, Data::Folder, true},
      // "Exists as any kind of file": a plain file or a link counts too.
      {FrontEnd::Executable, Data::File, true},
      {FrontEnd::Executable, Data::DanglingLink, true},
      {FrontEnd::LinkToExecutable, Data::Folder, true},
      {FrontEnd::Executable, Data::Missing, false},
      {FrontEnd::Missing, Data::Folder, false},
      {FrontEnd::NotExecutable, Data::Folder, false},
      {FrontEnd::Folder, Data::Folder, false},
      {FrontEnd::Missing, Data::Missing, false},
  };
  // A new TempDir for each case keeps files from one case out of the next.
  for (const Case& c : cases) {
    TempDir root;
    SetupPaths paths;
    paths.app_dir = root / "app";
    paths.home = root / "home";
    paths.installed_front_end = root / "quor";
    ::mkdir(paths.home.c_str(), 0700);
    std::string target = root / "real-quor";
    switch (c.front_end) {
      case FrontEnd::Missing: break;
      case FrontEnd::Executable:
      case FrontEnd::NotExecutable:
        std::ofstream(paths.installed_front_end) << "#!/bin/sh\n";
        ::chmod(paths.installed_front_end.c_str(), c.front_end == FrontEnd::Executable ? 0755 : 0644);
        break;
      case FrontEnd::Folder: ::mkdir(paths.installed_front_end.c_str(), 0755); break;
      case FrontEnd::LinkToExecutable:
        std::ofstream(target) << "#!/bin/sh\n";
        ::chmod(target.c_str(), 0755);
        // A symlink to an executable front end counts, so the front-end check follows links.
        ASSERT_EQ(::symlink(target.c_str(), paths.installed_front_end.c_str()), 0);
        break;
    }
    switch (c.data) {
      case Data::Missing: break;
      case Data::Folder: ::mkdir(paths.quor_dir().c_str(), 0700); break;
      case Data::File: std::ofstream(paths.quor_dir()) << ""; break;
      // Because a link pointing nowhere still counts, the data check looks at the link itself and
      // not at its target.
      case Data::DanglingLink: ASSERT_EQ(::symlink("nowhere", paths.quor_dir().c_str()), 0); break;
    }
    EXPECT_EQ(setup_complete(paths), c.complete)
        << "front end " << static_cast<int>(c.front_end) << ", data " << static_cast<int>(c.data);
  }
}

// installed_front_end keeps its default here, which the first candidate shows to be
// /usr/local/bin/quor; gateway_start_candidates keeps the repeated bin/quor entry at its end.
TEST(SetupPaths, FrontEndsComeFromTheInstalledCopyThenTheApplicationFolder) {
  SetupPaths paths;
  paths.app_dir = "/opt/quor";
  paths.home = "/home/u";
  EXPECT_EQ(run_quor_candidates(paths),
            (std::vector<std::string>{"/usr/local/bin/quor", "/opt/quor/share/quor", "/opt/quor/bin/quor"}));
  EXPECT_EQ(gateway_start_candidates(paths), (std::vector<std::string>{"/usr/local/bin/quor", "/opt/quor/share/quor",
                                                                        "/opt/quor/bin/quor", "/opt/quor/bin/quor"}));
  EXPECT_EQ(paths.quor_dir(), "/home/u/.quor");
  EXPECT_EQ(paths.downloads_dir(), "/home/u/Downloads");
  EXPECT_EQ(paths.gui_program(), "/opt/quor/bin/quor-gui");
}

}  // namespace
}  // namespace quor
