/*
 * Tests the removal of quor installers left in the Downloads folder. The name rule is tested on
 * its own first, then cleanup_downloaded_installers runs against a temporary folder with a fake
 * Trash. RecordingTrash records each path it is asked to move, including ones it refuses, so the
 * tests see every attempt without touching a real Trash.
 */
#include "setup/downloads_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

struct RecordingTrash : Trash {
  std::vector<std::string> moved;
  // When set, each move fails after being recorded, as a Trash that cannot take the file would.
  bool refuse = false;
  Status move_to_trash(const std::string& path) override {
    moved.push_back(path);
    if (refuse) return fail(Error("no Trash here"));
    return {};
  }
};

TEST(DownloadedInstaller, NameRuleIgnoresCaseAndLooksOnlyAtBothEnds) {
  struct Case {
    const char* name;
    bool matches;
  } cases[] = {
      {"quor-latest.deb", true}, {"QUOR-LATEST.DEB", true}, {"Quor-1.2.3.Deb", true}, {"quor.deb", true},
      {"setup-quor.deb", false}, {"quor-latest.deb.part", false}, {"quor-latest.pkg", false},
      {"quo-latest.deb", false}, {"quor", false}, {"", false},
  };
  // A name matches when it starts with "quor" and ends with the given suffix, both compared
  // without regard to case. Anything before the prefix or after the suffix, such as ".part", rules
  // it out.
  for (const Case& c : cases) EXPECT_EQ(is_downloaded_installer(c.name, ".deb"), c.matches) << c.name;
  EXPECT_TRUE(is_downloaded_installer("QUOR-LATEST.PKG", kMacInstallerSuffix));
  EXPECT_FALSE(is_downloaded_installer("quor-latest.deb", kMacInstallerSuffix));
}

// Of the entries with matching names, only the two regular files directly in the folder are moved.
// A folder with the suffix, a file inside a subfolder, a link to a regular file and a fifo are all
// passed over.
TEST(CleanupDownloadedInstallers, OnlyRegularFilesAtTheTopGoToTheTrash) {
  TempDir downloads;
  auto file = [&](const std::string& name) { std::ofstream(downloads / name) << "x"; };
  file("quor-latest.deb");
  file("QUOR-OLD.DEB");
  file("setup-quor.deb");
  file("notes.txt");
  ::mkdir((downloads / "quor-folder.deb").c_str(), 0755);
  ::mkdir((downloads / "sub").c_str(), 0755);
  file("sub/quor-latest.deb");
  std::string elsewhere = downloads / "notes.txt";
  ASSERT_EQ(::symlink(elsewhere.c_str(), (downloads / "quor-link.deb").c_str()), 0);
  ASSERT_EQ(::mkfifo((downloads / "quor-fifo.deb").c_str(), 0600), 0);

  RecordingTrash trash;
  cleanup_downloaded_installers(downloads.path(), trash, ".deb");
  // Sorted because the order in which the folder is read is not fixed.
  std::sort(trash.moved.begin(), trash.moved.end());
  EXPECT_EQ(trash.moved, (std::vector<std::string>{downloads / "QUOR-OLD.DEB", downloads / "quor-latest.deb"}));
}

TEST(CleanupDownloadedInstallers, AFileTheTrashRefusesStaysWhereItIs) {
  TempDir downloads;
  std::ofstream(downloads / "quor-latest.deb") << "x";
  RecordingTrash trash;
  trash.refuse = true;
  cleanup_downloaded_installers(downloads.path(), trash, ".deb");
  EXPECT_EQ(trash.moved.size(), 1u);
  // The refused file was attempted once and is still in place; the missing folder below then adds
  // no attempt.
  EXPECT_EQ(::access((downloads / "quor-latest.deb").c_str(), F_OK), 0);
  // No folder at all: nothing happens.
  cleanup_downloaded_installers(downloads / "missing", trash, ".deb");
  EXPECT_EQ(trash.moved.size(), 1u);
}

}  // namespace
}  // namespace quor
