#include "gui/update_install_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/sha256.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kPackage = "!<arch>\ndebian-binary   the release";

std::string read_all(const std::string& path) {
  auto text = read_file(path);
  return text ? *text : "";
}

// A user's download folder, root's work folder, and a dpkg stand-in that
// records what it was given: its arguments, the SHA-256 and mode of the file
// and folder it was told to install. Before it reads its file it overwrites
// the user's package, as another program of the user's may at any time.
class InstallStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(work.path().c_str(), 0700);
    std::ofstream(package()) << kPackage;
    std::string dpkg = tools / "dpkg";
    std::ofstream(dpkg) << "#!/bin/sh\n"
                           "d='" << tools.path() << "'\n"
                           "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                           "printf 'other bytes' > '" << package() << "'\n"
                           "sha256sum < \"$2\" | cut -d' ' -f1 > \"$d/sha\"\n"
                           "stat -c '%a %u' \"$(dirname \"$2\")\" > \"$d/folder\"\n"
                           "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n";
    ::chmod(dpkg.c_str(), 0755);
    places.workBase = work.path();
    places.dpkg = dpkg;
  }
  std::string package() const { return user / "quor-latest.deb"; }
  bool dpkgRan() const { return fs::exists(tools / "args"); }
  bool workIsEmpty() const { return fs::is_empty(work.path()); }

  TempDir user{"quor-step-user"};
  TempDir work{"quor-step-work"};
  TempDir tools{"quor-step-tools"};
  InstallStepPlaces places;
};

TEST_F(InstallStepTest, InstallsItsOwnCheckedCopyFromAPrivateFolderAndClearsIt) {
  EXPECT_EQ(run_install_step(places, package(), sha256_hex(kPackage)), 0);
  std::string args = read_all(tools / "args");
  EXPECT_EQ(args.rfind("--install\n" + work.path() + "/quor-update-", 0), 0u) << args;
  EXPECT_TRUE(args.ends_with("/quor-latest.deb\n")) << args;
  // The user's file changed before dpkg read; dpkg still got the checked bytes.
  EXPECT_EQ(read_all(tools / "sha"), sha256_hex(kPackage) + "\n");
  EXPECT_EQ(read_all(tools / "folder"), "700 " + std::to_string(::geteuid()) + "\n");
  EXPECT_TRUE(workIsEmpty());
}

TEST_F(InstallStepTest, DpkgsFailureIsTheStepsStatus) {
  std::ofstream(tools / "status") << "2";
  EXPECT_EQ(run_install_step(places, package(), sha256_hex(kPackage)), 2);
  EXPECT_TRUE(workIsEmpty());
}

TEST_F(InstallStepTest, RefusesAnythingButTheCheckedBytesInARegularFile) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // the path handed over
    size_t max_bytes = std::size_t{1} << 30;
  } cases[] = {
      {"swapped after the check",
       [](const std::string& dir) {
         std::ofstream(dir + "/swapped.deb") << kPackage << "and more";
         return dir + "/swapped.deb";
       }},
      {"a link to the checked bytes",
       [this](const std::string& dir) {
         fs::create_symlink(package(), dir + "/link.deb");
         return dir + "/link.deb";
       }},
      {"a FIFO (and no hang on it)",
       [](const std::string& dir) {
         ::mkfifo((dir + "/fifo.deb").c_str(), 0600);
         return dir + "/fifo.deb";
       }},
      {"a folder",
       [](const std::string& dir) {
         fs::create_directory(dir + "/folder.deb");
         return dir + "/folder.deb";
       }},
      {"longer than a release can be", [this](const std::string&) { return package(); }, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"quor-step-case"};
    InstallStepPlaces limited = places;
    limited.maxPackageBytes = c.max_bytes;
    EXPECT_EQ(run_install_step(limited, c.make(dir.path()), sha256_hex(kPackage)), kInstallStepRefused);
    EXPECT_FALSE(dpkgRan());
    EXPECT_TRUE(workIsEmpty());
  }
}

TEST_F(InstallStepTest, ReadsThePackageWithTheAskingAccountsRightsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  places.caller = 65534;
  // The package lies where only root may look: the account cannot have it read.
  ::chmod(user.path().c_str(), 0700);
  EXPECT_EQ(run_install_step(places, package(), sha256_hex(kPackage)), kInstallStepFailed);
  EXPECT_FALSE(dpkgRan());
  EXPECT_TRUE(workIsEmpty());
  // Where the account may read it, it is installed, and root is root again.
  ::chmod(user.path().c_str(), 0755);
  EXPECT_EQ(run_install_step(places, package(), sha256_hex(kPackage)), 0);
  EXPECT_EQ(read_all(tools / "folder"), "700 0\n");
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getegid(), 0u);
}

TEST_F(InstallStepTest, WrongArgumentsAndUnsafePlacesInstallNothing) {
  const std::string sha = sha256_hex(kPackage);
  EXPECT_EQ(run_install_step(places, "quor-latest.deb", sha), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, "", sha), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, package(), sha.substr(1)), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, package(), sha.substr(1) + "g"), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, user / "missing.deb", sha), kInstallStepFailed);

  // A work folder that others may write, or a link to one, is not used.
  TempDir open{"quor-step-open"};
  ::chmod(open.path().c_str(), 0777);
  InstallStepPlaces open_base = places;
  open_base.workBase = open.path();
  EXPECT_EQ(run_install_step(open_base, package(), sha), kInstallStepFailed);
  EXPECT_TRUE(fs::is_empty(open.path()));
  InstallStepPlaces linked = places;
  linked.workBase = tools / "work-link";
  fs::create_directory_symlink(work.path(), linked.workBase);
  EXPECT_EQ(run_install_step(linked, package(), sha), kInstallStepFailed);
  // A sticky shared folder such as /var/tmp is fine.
  ::chmod(open.path().c_str(), 01777);
  EXPECT_EQ(run_install_step(open_base, package(), sha), 0);
  EXPECT_TRUE(fs::is_empty(open.path()));
}

}  // namespace
}  // namespace quor
