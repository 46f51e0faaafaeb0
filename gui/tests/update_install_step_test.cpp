#include "gui/update_install_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/sha256.h"
#include "base/testing/temp_home.h"
#include "desktop/build_settings.h"
#include "gui/tests/appcast_signer.h"
#include "gui/tests/debian_package.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::AppcastSigner;
using testing::TempDir;

const std::string kPackage = testing::debian_package("quor", "2.0.0");
const std::string kUrl = "https://updates.example/pkg/quor-2.0.0.deb";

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
                           "sha256sum < \"$3\" | cut -d' ' -f1 > \"$d/sha\"\n"
                           "stat -c '%a %u' \"$(dirname \"$3\")\" > \"$d/folder\"\n"
                           "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n";
    ::chmod(dpkg.c_str(), 0755);
    places.workBase = work.path();
    places.dpkg = dpkg;
    places.appcastKey = signer.public_key_base64();
    places.ownVersion = "1.10.21";
  }
  // The package at `path` with a release (2.0.0 unless told) as the appcast
  // signed it.
  InstallRequest request(const std::string& path, const std::string& sha256 = sha256_hex(kPackage),
                         const std::string& version = "2.0.0") const {
    Appcast release{version, kUrl, sha256, "", {}};
    release.signature = signer.signature_base64(appcast_signed_message(release));
    return {path, release};
  }
  std::string package() const { return user / "quor-latest.deb"; }
  bool dpkgRan() const { return fs::exists(tools / "args"); }
  bool workIsEmpty() const { return fs::is_empty(work.path()); }

  TempDir user{"quor-step-user"};
  TempDir work{"quor-step-work"};
  TempDir tools{"quor-step-tools"};
  AppcastSigner signer;
  InstallStepPlaces places;
};

TEST_F(InstallStepTest, InstallsItsOwnCheckedCopyFromAPrivateFolderAndClearsIt) {
  EXPECT_EQ(run_install_step(places, request(package())), 0);
  std::string args = read_all(tools / "args");
  EXPECT_EQ(args.rfind("--refuse-downgrade\n--install\n" + work.path() + "/quor-update-", 0), 0u) << args;
  EXPECT_TRUE(args.ends_with("/quor-latest.deb\n")) << args;
  // The user's file changed before dpkg read; dpkg still got the checked bytes.
  EXPECT_EQ(read_all(tools / "sha"), sha256_hex(kPackage) + "\n");
  EXPECT_EQ(read_all(tools / "folder"), "700 " + std::to_string(::geteuid()) + "\n");
  EXPECT_TRUE(workIsEmpty());
}

TEST_F(InstallStepTest, DpkgsFailureIsTheStepsStatus) {
  std::ofstream(tools / "status") << "2";
  EXPECT_EQ(run_install_step(places, request(package())), 2);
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
    EXPECT_EQ(run_install_step(limited, request(c.make(dir.path()))), kInstallStepRefused);
    EXPECT_FALSE(dpkgRan());
    EXPECT_TRUE(workIsEmpty());
  }
}

// The attack: any program of the user's raises a genuine administrator
// prompt for a package of its own. Each case is refused before root copies
// anything: the work folder is missing, so a copy would fail differently.
TEST_F(InstallStepTest, OnlyAReleaseSignedWithTheAppcastKeyIsCopied) {
  const AppcastSigner other(0x07);
  const struct {
    const char* name;
    std::function<void(InstallRequest&, InstallStepPlaces&)> change;
  } cases[] = {
      {"no signature", [](InstallRequest& r, InstallStepPlaces&) { r.release.signature = ""; }},
      {"not Base64", [](InstallRequest& r, InstallStepPlaces&) { r.release.signature = "not a signature"; }},
      {"signed with another key",
       [&](InstallRequest& r, InstallStepPlaces&) {
         r.release.signature = other.signature_base64(appcast_signed_message(r.release));
       }},
      {"the package's own hash with another release's signature",
       [this](InstallRequest& r, InstallStepPlaces&) {
         std::ofstream(package()) << "a package of the caller's";
         r.release.sha256 = sha256_hex("a package of the caller's");
       }},
      {"another version than signed", [](InstallRequest& r, InstallStepPlaces&) { r.release.version = "9.0.0"; }},
      {"another address than signed", [](InstallRequest& r, InstallStepPlaces&) { r.release.url += "?x"; }},
      {"a build without a key", [](InstallRequest&, InstallStepPlaces& p) { p.appcastKey = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(package()) << kPackage;
    InstallRequest r = request(package());
    InstallStepPlaces p = places;
    p.workBase = tools / "missing";
    c.change(r, p);
    EXPECT_EQ(run_install_step(p, r), kInstallStepRefused);
    EXPECT_FALSE(fs::exists(p.workBase));
    EXPECT_FALSE(dpkgRan());
  }
}

// A replay: any program of the admin's session hands over an older release
// the key once signed, or a copy of the installed one. The version is judged
// with the update checker's rule, before anything is copied.
TEST_F(InstallStepTest, OnlyASignedReleaseNewerThanThisProgramIsInstalled) {
  const struct {
    const char* version;
    bool installed;
  } cases[] = {
      {"0.0.1", false},    {"1.9.99", false},   {"1.10.20", false}, {"1.10.21", false},
      {"1.10.21.0", false}, {"01.10.21", false}, {"1.10.21.1", true}, {"1.11", true},
      {"2.0.0", true},      {"10.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(tools / "args");
    const std::string bytes = c.installed ? testing::debian_package("quor", c.version) : kPackage;
    std::ofstream(package()) << bytes;
    InstallStepPlaces p = places;
    if (!c.installed) p.workBase = tools / "missing";
    EXPECT_EQ(run_install_step(p, request(package(), sha256_hex(bytes), c.version)),
              c.installed ? 0 : kInstallStepNotNewer);
    EXPECT_EQ(dpkgRan(), c.installed);
    EXPECT_FALSE(fs::exists(tools / "missing"));
  }
}

// The release key signed a release whose package is not what the release
// says: another version (an older one would be a downgrade) or another
// package. dpkg is never asked; the copy is gone.
TEST_F(InstallStepTest, APackageIsInstalledOnlyAsTheSignedNameAndVersion) {
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"quor 2.0.0, as signed", kPackage, 0},
      {"an older version", testing::debian_package("quor", "0.0.1"), kInstallStepRefused},
      {"a newer version", testing::debian_package("quor", "3.0.0"), kInstallStepRefused},
      {"a version that only sorts the same", testing::debian_package("quor", "2.0.0-1"), kInstallStepRefused},
      {"another package", testing::debian_package("quor-tools", "2.0.0"), kInstallStepRefused},
      {"no package at all", "!<arch>\ndebian-binary   2.0.0\n", kInstallStepRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools / "args");
    std::ofstream(package(), std::ios::trunc) << c.bytes;
    EXPECT_EQ(run_install_step(places, request(package(), sha256_hex(c.bytes))), c.status);
    EXPECT_EQ(dpkgRan(), c.status == 0);
    EXPECT_TRUE(workIsEmpty());
  }
}

TEST_F(InstallStepTest, APackageOverTheCapIsRefusedBeforeACopy) {
  // Sparse: one byte over the cap costs no disk.
  fs::resize_file(package(), kMaxPackageBytes + 1);
  places.workBase = tools / "missing";
  EXPECT_EQ(run_install_step(places, request(package())), kInstallStepRefused);
  EXPECT_FALSE(fs::exists(places.workBase));
  EXPECT_FALSE(dpkgRan());
}

// A file that grows after its size was read: the copy stops at the cap. A
// /proc file stands in for it, with no size to read and bytes all the same.
TEST_F(InstallStepTest, TheCopyStopsAtTheCapWhenTheFileGrows) {
  places.maxPackageBytes = 64;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_install_step(places, request("/proc/self/status")), kInstallStepRefused);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the package is longer than a release can be (64 bytes)"), std::string::npos) << said;
  EXPECT_FALSE(dpkgRan());
  EXPECT_TRUE(workIsEmpty());
}

// The program's arguments are the signed release; the key is the built-in one.
TEST_F(InstallStepTest, TheProgramTakesTheSignedReleaseNotAHash) {
  EXPECT_EQ(InstallStepPlaces{}.appcastKey, build_settings::appcast_public_key);
  EXPECT_EQ(InstallStepPlaces{}.ownVersion, build_settings::version);
  testing::ScopedEnv no_caller("PKEXEC_UID", nullptr);
  auto run = [this](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return install_step_main(static_cast<int>(args.size()), argv.data(), places);
  };
  // The old form, a path and a hash of the caller's choice, is no request.
  EXPECT_EQ(run({"quor-update-install", package(), sha256_hex(kPackage)}), kInstallStepUsage);
  EXPECT_FALSE(dpkgRan());
  const InstallRequest r = request(package());
  EXPECT_EQ(run({"quor-update-install", r.package, r.release.version, r.release.url, r.release.sha256,
                 r.release.signature}),
            0);
  EXPECT_TRUE(dpkgRan());
}

TEST_F(InstallStepTest, ReadsThePackageWithTheAskingAccountsRightsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  places.caller = 65534;
  // The package lies where only root may look: the account cannot have it read.
  ::chmod(user.path().c_str(), 0700);
  EXPECT_EQ(run_install_step(places, request(package())), kInstallStepFailed);
  EXPECT_FALSE(dpkgRan());
  EXPECT_TRUE(workIsEmpty());
  // Where the account may read it, it is installed, and root is root again.
  ::chmod(user.path().c_str(), 0755);
  EXPECT_EQ(run_install_step(places, request(package())), 0);
  EXPECT_EQ(read_all(tools / "folder"), "700 0\n");
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getegid(), 0u);
}

TEST_F(InstallStepTest, WrongArgumentsAndUnsafePlacesInstallNothing) {
  const std::string sha = sha256_hex(kPackage);
  EXPECT_EQ(run_install_step(places, request("quor-latest.deb")), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, request("")), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, request(package(), sha.substr(1))), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, request(package(), sha.substr(1) + "g")), kInstallStepUsage);
  EXPECT_EQ(run_install_step(places, request(user / "missing.deb")), kInstallStepFailed);

  // A work folder that others may write, or a link to one, is not used.
  TempDir open{"quor-step-open"};
  ::chmod(open.path().c_str(), 0777);
  InstallStepPlaces open_base = places;
  open_base.workBase = open.path();
  EXPECT_EQ(run_install_step(open_base, request(package())), kInstallStepFailed);
  EXPECT_TRUE(fs::is_empty(open.path()));
  InstallStepPlaces linked = places;
  linked.workBase = tools / "work-link";
  fs::create_directory_symlink(work.path(), linked.workBase);
  EXPECT_EQ(run_install_step(linked, request(package())), kInstallStepFailed);
  // A sticky shared folder such as /var/tmp is fine.
  ::chmod(open.path().c_str(), 01777);
  EXPECT_EQ(run_install_step(open_base, request(package())), 0);
  EXPECT_TRUE(fs::is_empty(open.path()));
}

}  // namespace
}  // namespace quor
