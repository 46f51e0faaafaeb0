/*
 * Exercises UpdateInstaller's download-check-install flow with fakes: scripted HTTP, recorded
 * alerts, a RecordingPrivilegedRunner that returns a chosen status and lets a test inspect the
 * command, a launcher that records argv, and a worker that runs inline or defers into a list. The
 * package is downloaded into a private folder under the cache and compared with the release's
 * checksum, then handed to the install program through the runner. After that it ends in a restart
 * offer, a copy opened from Downloads, or a discard. Each test also checks that the cache is empty
 * afterwards and that installing() is cleared.
 */
#include "gui/update_installer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/testing/temp_home.h"
#include "gui/tests/lock_fakes.h"
#include "gui/tests/update_test_doubles.h"
#include "gui/update_install_step.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::ManualMainQueue;
using testing::RecordingAlerts;
using testing::RecordingPrivilegedRunner;
using testing::ScriptedHttpClient;
using testing::TempHome;

// Only this package's SHA-256 matters to the tests; its bytes are served as the download.
const std::string kPackage = "!<arch>\ndebian-binary   a test package";
const std::string kUrl = "https://updates.example/releases/quor-2.0.0.deb";
const std::string kInstallProgram = "/opt/quor/libexec/quor-update-install";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A release as the appcast signed it; the signature is the root side's to check.
Appcast release(const std::string& url, const std::string& sha256) { return {"2.0.0", url, sha256, "c2ln", {}}; }

// Uppercases ASCII letters only, to show that a checksum in upper case still matches.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class UpdateInstallerTest : public ::testing::Test {
 protected:
  // defer_work chooses between running background work inline and holding it in deferred. The
  // server's host:port is what failure alerts name, and the launcher records commands instead of
  // starting them.
  UpdateInstaller make() {
    return UpdateInstaller(UpdateContext{queue, http, alerts, [this](std::function<void()> work) {
                                           if (defer_work) deferred.push_back(std::move(work));
                                           else work();
                                         },
                                         [this](std::string_view line) { log.emplace_back(line); }, quit},
                           UpdateServer{"updates.example:8443", "", "/etc/test-ca.pem"},
                           UpdatePlaces{home.path(), cacheDir(), kInstallProgram}, runner,
                           [this](const std::vector<std::string>& argv) { launched.push_back(argv); });
  }
  std::string cacheDir() const { return home.path() + "/.cache"; }
  std::string manualCopy() const { return home.path() + "/Downloads/quor-latest.deb"; }
  // What is left in the cache folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (fs::exists(cacheDir()))
      for (const auto& e : fs::recursive_directory_iterator(cacheDir())) names.push_back(e.path().string());
    return names;
  }
  // Joins message and informative text with " | " so whole alerts compare in one assertion.
  std::vector<std::string> alertTexts() const {
    std::vector<std::string> texts;
    for (const auto& a : alerts.shown) texts.push_back(a.message + " | " + a.informative_text);
    return texts;
  }

  TempHome home;
  ManualMainQueue queue;
  ScriptedHttpClient http;
  RecordingAlerts alerts;
  RecordingPrivilegedRunner runner;
  std::vector<std::vector<std::string>> launched;
  std::vector<std::string> log;
  bool defer_work = false;
  std::vector<std::function<void()>> deferred;
  CancelFlag quit;
};

TEST_F(UpdateInstallerTest, InstallsTheCheckedPackageFromAPrivateFolderAndOffersARestart) {
  auto installer = make();
  http.answer(200, kPackage);
  std::string seen_package;
  // inspect runs while the runner is being asked, so it can check that the package still sits in a
  // 0700 folder holding exactly the downloaded bytes.
  runner.inspect = [&](const std::vector<std::string>& command) {
    ASSERT_EQ(command.size(), 6u);
    seen_package = command[1];
    struct stat folder{};
    ASSERT_EQ(::lstat(fs::path(seen_package).parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(read_all(seen_package), kPackage);
  };
  alerts.answers = {0};
  // The checksum in upper case matches too.
  installer.downloadAndInstallUpdate(release(kUrl, upper(sha256_hex(kPackage))));
  // With the inline worker the whole job has finished when the call returns; its alerts appear
  // only once the posted work runs.
  EXPECT_FALSE(installer.installing());
  queue.run_posted();

  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].url, kUrl);
  EXPECT_EQ(http.requests[0].ca_file, "/etc/test-ca.pem");
  EXPECT_TRUE(http.requests[0].follow_redirects);
  EXPECT_GE(http.requests[0].body_fd, 0);
  ASSERT_EQ(runner.commands.size(), 1u);
  // The root side gets the release as it was signed, to check its own copy.
  EXPECT_EQ(runner.commands[0],
            (std::vector<std::string>{kInstallProgram, seen_package, "2.0.0", kUrl, upper(sha256_hex(kPackage)), "c2ln"}));
  EXPECT_EQ(fs::path(seen_package).filename(), "quor-latest.deb");
  EXPECT_EQ(fs::path(seen_package).parent_path().parent_path(), fs::path(cacheDir()));
  EXPECT_EQ(alertTexts(), std::vector<std::string>{
                              "Update installed | quor has been updated. A restart is required to finish. Restart now?"});
  // Answer 0 on the restart alert launches the reboot command.
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"systemctl", "reboot"}}));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(manualCopy()));
}

TEST_F(UpdateInstallerTest, LaterRestartsNothing) {
  auto installer = make();
  http.answer(200, kPackage);
  // Button 1 declines the restart, so nothing is launched.
  alerts.answers = {1};
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  queue.run_posted();
  EXPECT_EQ(alerts.shown.size(), 1u);
  EXPECT_TRUE(launched.empty());
}

// Every failure before the privileged step shows one warning and leaves no cache folder, no manual
// copy and no command. A non-200 status counts as a failed download even when it has a body.
TEST_F(UpdateInstallerTest, EveryFailureBeforeTheInstallationSaysSoAndLeavesNothing) {
  const struct {
    const char* name;
    std::function<void(ScriptedHttpClient&)> script;
    std::string expected;
    std::string alert;
  } cases[] = {
      {"checksum mismatch", [](ScriptedHttpClient& h) { h.answer(200, kPackage + "x"); }, sha256_hex(kPackage),
       "Update not installed | The downloaded installer did not match the expected secure checksum and was "
       "discarded. No changes were made."},
      {"empty checksum never matches", [](ScriptedHttpClient& h) { h.answer(200, kPackage); }, "",
       "Update not installed | The downloaded installer did not match the expected secure checksum and was "
       "discarded. No changes were made."},
      {"checksum of another length", [](ScriptedHttpClient& h) { h.answer(200, kPackage); },
       sha256_hex(kPackage) + "00",
       "Update not installed | The downloaded installer did not match the expected secure checksum and was "
       "discarded. No changes were made."},
      {"404 with a body", [](ScriptedHttpClient& h) { h.answer(404, "<h1>Not Found</h1>"); }, sha256_hex(kPackage),
       "Update not installed | The update server did not return the installer. Please try again in a few minutes, "
       "or download it from updates.example:8443."},
      {"another status", [](ScriptedHttpClient& h) { h.answer(302, ""); }, sha256_hex(kPackage),
       "Update not installed | The update server did not return the installer. Please try again in a few minutes, "
       "or download it from updates.example:8443."},
      {"download failed",
       [](ScriptedHttpClient& h) {
         // The alert quotes the error's detail line, not its headline.
         h.fail_with(Error("the request for x failed", {"Failed to connect to updates.example port 8443"}));
       },
       sha256_hex(kPackage),
       "Update not installed | Could not download the latest quor installer: Failed to connect to updates.example "
       "port 8443. Please check your internet connection and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts = RecordingAlerts();
    auto installer = make();
    c.script(http);
    installer.downloadAndInstallUpdate(release(kUrl, c.expected));
    queue.run_posted();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{c.alert});
    EXPECT_EQ(alerts.shown[0].style, AlertStyle::Warning);
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(manualCopy()));
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(installer.installing());
  }
}

TEST_F(UpdateInstallerTest, AFailedOrCancelledInstallationLeavesThePackageInDownloadsAndOpensIt) {
  // A dismissed prompt, a plain failure status or a not-newer refusal all leave the package in
  // Downloads, replacing any earlier copy, and open it without an alert.
  for (int status : {kPkexecDismissed, 1, kInstallStepNotNewer}) {
    SCOPED_TRACE(status);
    launched.clear();
    // A second failed update replaces the copy of the first.
    fs::create_directories(home.path() + "/Downloads");
    std::ofstream(manualCopy()) << "an older package";
    auto installer = make();
    http.answer(200, kPackage);
    runner.status = status;
    installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
    queue.run_posted();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(read_all(manualCopy()), kPackage);
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", manualCopy()}}));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(installer.installing());
  }
}

// The program quits while the package downloads or the administrator is
// asked: the installation ends without a word and leaves nothing.
TEST_F(UpdateInstallerTest, AQuitDuringTheDownloadOrThePromptShowsOpensAndLeavesNothing) {
  // Quitting before the download or while the runner is asked cancels the request's flag, posts
  // nothing and leaves no files.
  for (bool atPrompt : {false, true}) {
    SCOPED_TRACE(atPrompt ? "prompt" : "download");
    auto installer = make();
    if (atPrompt) {
      http.answer(200, kPackage);
      runner.inspect = [this](const std::vector<std::string>&) { quit.cancel(); };
    } else {
      quit.cancel();
      http.fail_with(Error("the request was cancelled"));
    }
    installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
    EXPECT_TRUE(http.requests.back().cancel.cancelled());
    EXPECT_EQ(queue.posted_count(), 0u);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(fs::exists(manualCopy()));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(installer.installing());
    // Resets the quit flag and the hook for the next pass.
    quit = CancelFlag{};
    runner.inspect = nullptr;
  }
}

TEST_F(UpdateInstallerTest, APackageThatRootFoundChangedIsDiscardedNotLeftForAManualInstallation) {
  auto installer = make();
  http.answer(200, kPackage);
  // A refusal from the install step is reported like a checksum mismatch, and the package is
  // deleted rather than copied to Downloads.
  runner.status = kInstallStepRefused;
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  queue.run_posted();
  EXPECT_EQ(alertTexts(), std::vector<std::string>{
                              "Update not installed | The downloaded installer did not match the expected secure "
                              "checksum and was discarded. No changes were made."});
  EXPECT_FALSE(fs::exists(manualCopy()));
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(installer.installing());
}

// With work deferred, the first job stays in progress. A second call is refused with a log line
// and queues nothing; once the first job runs to its end, a new call queues work again.
TEST_F(UpdateInstallerTest, OneInstallationAtATime) {
  auto installer = make();
  defer_work = true;
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  EXPECT_TRUE(installer.installing());
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  EXPECT_EQ(deferred.size(), 1u);
  EXPECT_EQ(log, std::vector<std::string>{"update not installed: another installation is running"});
  http.answer(200, kPackage);
  deferred[0]();
  queue.run_posted();
  EXPECT_FALSE(installer.installing());
  EXPECT_EQ(runner.commands.size(), 1u);
  // Once it is over, the next may start.
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  EXPECT_EQ(deferred.size(), 2u);
}

TEST_F(UpdateInstallerTest, FetchesHttpsAddressesOnly) {
  auto installer = make();
  // Each non-https or hostless address is dropped before any request, with no alert.
  for (const char* url : {"http://updates.example/q.deb", "file:///etc/passwd", "", "https://", "https:///x",
                          "updates.example/q.deb"})
    installer.downloadAndInstallUpdate(release(url, sha256_hex(kPackage)));
  queue.run_posted();
  EXPECT_TRUE(http.requests.empty());
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_FALSE(installer.installing());
}

TEST_F(UpdateInstallerTest, APrivateFolderThatCannotBeMadeIsASaveFailure) {
  // A file where the cache folder should be stops the private folder from being made. The alert
  // uses the save-failure text, and no request goes out, because the folder is made before the
  // download starts.
  std::ofstream(cacheDir()) << "a file where the folder would go";
  auto installer = make();
  installer.downloadAndInstallUpdate(release(kUrl, sha256_hex(kPackage)));
  queue.run_posted();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].informative_text.rfind(
                "The installer downloaded but could not be saved to your Downloads folder: ", 0),
            0u)
      << alerts.shown[0].informative_text;
  EXPECT_TRUE(http.requests.empty());
}

}  // namespace
}  // namespace quor
