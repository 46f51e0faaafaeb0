/*
 * Runs UpdateChecker and UpdateInstaller against an HTTPS update server on loopback, using the
 * real curl client, GLib main queue and pkexec runner, while the InstallStandIns programs record
 * what pkexec, dpkg, systemctl and xdg-open receive. Each check builds both objects in
 * check_and_wait around one shared UpdateContext. That context's worker lambda runs jobs on
 * detached threads counted by running_, and settle spins the main loop until workers and pending
 * sources are done and a per-test condition holds. TestApplication is the checker's delegate and
 * passes a verified release to the installer. The last test calls the root-side program directly
 * through pkexec.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/sha256.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"
#include "desktop/build_settings.h"
#include "desktop/detached_process.h"
#include "desktop/linux/curl_http_client.h"
#include "desktop/linux/glib_main_queue.h"
#include "desktop/linux/pkexec_runner.h"
#include "gui/tests/appcast_signer.h"
#include "gui/tests/debian_package.h"
#include "gui/tests/update_test_doubles.h"
#include "gui/update_checker.h"
#include "gui/update_install_step.h"
#include "gui/update_installer.h"
#include "tests/update/update_test_rig.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::AppcastSigner;
using testing::InstallStandIns;
using testing::read_all;
using testing::RecordingAlerts;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::UpdateTestServer;

// These bytes are both the served package and the source of every expected checksum.
const std::string kPackage = testing::debian_package("quor", "2.0.0");

// Runs the GLib main loop until `done` holds, or 60 s as a safety net.
template <class Done>
bool run_main_loop_until(Done done) {
  // The monotonic clock keeps the 60 s limit unaffected by wall-clock changes.
  gint64 limit = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > limit) return false;
    // With may_block FALSE, the iteration returns even when nothing is ready, so done() is
    // rechecked. The 5 ms sleep keeps this polling from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The application around the checker: settings, the page's events and the
// installer.
class TestApplication final : public UpdateCheckerDelegate {
 public:
  // check_and_wait points this at its local installer, so the pointer is valid only during that
  // call.
  UpdateInstaller* installer = nullptr;
  // Returned through autoUpdateMode. The tests set "silent" to install without the "Update
  // available" alert.
  std::string mode = "notify";
  std::vector<std::string> events;

  bool autoUpdateEnabled() override { return true; }
  std::string autoUpdateMode() override { return mode; }
  void sendEvent(std::string_view event, const Json& detail) override {
    // Stored as the event name, a space, then the JSON detail, e.g. `releaseInfo
    // {"version":"2.0.0",...}`.
    events.push_back(std::string(event) + " " + to_json(detail));
  }
  void downloadAndInstallUpdate(const Appcast& release) override { installer->downloadAndInstallUpdate(release); }
};

class UpdateServerTest : public ::testing::Test {
 protected:
  // Holds XDG_CACHE_HOME with no value while the fixture exists. The cache the tests inspect is
  // home_/.cache, passed explicitly in UpdatePlaces.
  UpdateServerTest() : cache_("XDG_CACHE_HOME", nullptr) {}

  UpdateContext context() {
    return UpdateContext{queue_, http_, alerts_, [this](std::function<void()> work) {
                           // Incremented before the thread starts, so settle cannot see zero while
                           // a job is queued but not yet begun.
                           ++running_;
                           std::thread([this, work = std::move(work)] {
                             work();
                             // Decremented only after work returns. Anything it posted to the main
                             // queue is then pending, which settle also checks.
                             --running_;
                           }).detach();
                         },
                         [this](std::string_view line) {
                           // Log lines can come from worker threads; log() copies the vector under
                           // the same lock.
                           std::lock_guard lock(log_mutex_);
                           log_.emplace_back(line);
                         },
                         {}};
  }
  // Runs the main loop until no work is left on workers or the main loop, and
  // `done` holds (a stand-in ran, an alert was shown).
  template <class Done>
  bool settle(Done done) {
    // All three conditions are checked together, so even a done() that is already true (as in `[]
    // { return true; }`) still waits for workers and queued main-loop work.
    return run_main_loop_until([&] { return running_ == 0 && !g_main_context_pending(nullptr) && done(); });
  }
  // An empty ca_file leaves only the system's certificate store; see the first check in
  // OnlyTheBuiltInCertificateAuthorityAndKeyAreTrusted.
  UpdateServer update_server(std::string ca_file) { return {server_.host(), signer_.public_key_base64(), ca_file}; }

  // Publishes a signed appcast for `version` whose package is `package_path`.
  void publish(const std::string& version, const std::string& package_path, const std::string& sha256) {
    std::string url = "https://" + server_.host() + package_path;
    server_.put("/releases/appcast.json", to_json(signer_.document(version, url, sha256, {"Signed updates"})));
  }

  // Runs one check the way the dashboard's "Check for updates" does and waits
  // until `done` holds.
  template <class Done>
  void check_and_wait(const std::string& ca_file, Done done, bool installAtOnce = false) {
    // The installer and checker are locals. settle waits for running_ to reach zero, so no worker
    // is still running when they go out of scope. The last argument starts programs such as
    // xdg-open without waiting for them.
    UpdateInstaller installer(context(), update_server(ca_file), UpdatePlaces{home_.path(), home_.path() + "/.cache", stand_ins_.install_program()},
                              runner_, [](const std::vector<std::string>& argv) { EXPECT_TRUE(start_unwaited(argv)); });
    app_.installer = &installer;
    UpdateChecker checker(context(), update_server(ca_file), "1.10.21", app_);
    // installAtOnce skips checkNow and its alert, and goes straight to installVerifiedUpdate.
    if (installAtOnce) checker.installVerifiedUpdate();
    else checker.checkNow(true, true);
    EXPECT_TRUE(settle(done));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  std::string downloads_copy() const { return home_.path() + "/Downloads/quor-latest.deb"; }
  // True when the cache folder is missing or empty, meaning every download folder was removed.
  bool cache_is_empty() const {
    std::string cache = home_.path() + "/.cache";
    return !fs::exists(cache) || fs::is_empty(cache);
  }

  TempHome home_;
  ScopedEnv cache_;
  UpdateTestServer server_;
  InstallStandIns stand_ins_;
  AppcastSigner signer_;
  GlibMainQueue queue_;
  CurlHttpClient http_;
  RecordingAlerts alerts_;
  PkexecRunner runner_;
  TestApplication app_;
  // Atomic because worker threads decrement it while the main thread reads it.
  std::atomic<int> running_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(UpdateServerTest, AVerifiedReleaseIsDownloadedCheckedAndInstalledThroughPkexec) {
  server_.put("/pkg/quor-2.0.0.deb", kPackage);
  publish("2.0.0", "/pkg/quor-2.0.0.deb", sha256_hex(kPackage));
  // Answers are consumed in order, one per alert shown, picking button 0 each time.
  alerts_.answers = {0, 0};  // "Install Update", then "Restart Now"
  // Waits until systemctl has run, i.e. after "Restart Now" was chosen.
  check_and_wait(server_.ca_file(), [&] { return !stand_ins_.args("systemctl").empty(); });

  EXPECT_EQ(app_.events, std::vector<std::string>{
                             R"(releaseInfo {"version":"2.0.0","notes":["Signed updates"],"updateAvailable":true,)"
                             R"("currentVersion":"1.10.21"})"});
  ASSERT_EQ(alerts_.shown.size(), 2u);
  EXPECT_EQ(alerts_.shown[0].message, "Update available: quor 2.0.0");
  EXPECT_EQ(alerts_.shown[1].message, "Update installed");
  // pkexec runs the root side with the user's copy and the release as it
  // was signed; dpkg gets root's own copy, from root's private folder.
  std::string args = stand_ins_.args("pkexec");
  // Arguments come one per line: the install program, then the user's copy inside a quor-update-
  // folder under the cache.
  EXPECT_EQ(args.rfind(stand_ins_.install_program() + "\n" + home_.path() + "/.cache/quor-update-", 0), 0u) << args;
  const std::string signed_part =
      "2.0.0\nhttps://" + server_.host() + "/pkg/quor-2.0.0.deb\n" + sha256_hex(kPackage);
  // The signed text is version, URL and checksum joined by newlines; the signature covers exactly
  // that text.
  EXPECT_TRUE(args.ends_with("/quor-latest.deb\n" + signed_part + "\n" + signer_.signature_base64(signed_part) + "\n"))
      << args;
  std::string dpkg = stand_ins_.args("dpkg");
  // dpkg installs root's own copy from the work folder, not the user's.
  EXPECT_EQ(dpkg.rfind("--refuse-downgrade\n--install\n" + stand_ins_.work_dir() + "/quor-update-", 0), 0u) << dpkg;
  EXPECT_EQ(stand_ins_.dpkg_sha256(), sha256_hex(kPackage) + "\n");
  EXPECT_TRUE(fs::is_empty(stand_ins_.work_dir()));
  EXPECT_EQ(stand_ins_.args("systemctl"), "reboot\n");
  // Exactly one appcast fetch and one package fetch.
  EXPECT_EQ(server_.requests(),
            "GET /releases/appcast.json HTTP/1.1\nGET /pkg/quor-2.0.0.deb HTTP/1.1\n");
  EXPECT_TRUE(cache_is_empty());
  EXPECT_FALSE(fs::exists(downloads_copy()));
}

TEST_F(UpdateServerTest, ACancelledInstallationLeavesThePackageInDownloadsAndOpensIt) {
  server_.put("/pkg/quor-2.0.0.deb", kPackage);
  publish("2.0.0", "/pkg/quor-2.0.0.deb", sha256_hex(kPackage));
  app_.mode = "silent";
  // A dismissed prompt leads to the Downloads copy being opened with xdg-open, with no alert.
  stand_ins_.set_pkexec_status(kPkexecDismissed);
  check_and_wait(server_.ca_file(), [&] { return !stand_ins_.args("xdg-open").empty(); });

  EXPECT_TRUE(alerts_.shown.empty());
  EXPECT_EQ(stand_ins_.args("xdg-open"), downloads_copy() + "\n");
  EXPECT_EQ(read_all(downloads_copy()), kPackage);
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(UpdateServerTest, APackageReplacedWhileThePasswordPromptWaitsIsNotInstalled) {
  server_.put("/pkg/quor-2.0.0.deb", kPackage);
  publish("2.0.0", "/pkg/quor-2.0.0.deb", sha256_hex(kPackage));
  app_.mode = "silent";
  // The user's copy changes after pkexec starts. The root side's checksum check then rejects it,
  // and dpkg never runs.
  stand_ins_.replace_package_before_install("!<arch>\nanother package");
  check_and_wait(server_.ca_file(), [&] { return !alerts_.shown.empty(); });

  EXPECT_NE(stand_ins_.args("pkexec"), "");
  EXPECT_EQ(stand_ins_.args("dpkg"), "");
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].informative_text,
            "The downloaded installer did not match the expected secure checksum and was discarded. No changes were "
            "made.");
  // Nothing of the replaced file is kept or opened, and root kept nothing.
  EXPECT_FALSE(fs::exists(downloads_copy()));
  EXPECT_EQ(stand_ins_.args("xdg-open"), "");
  EXPECT_TRUE(cache_is_empty());
  EXPECT_TRUE(fs::is_empty(stand_ins_.work_dir()));
}

TEST_F(UpdateServerTest, AMissingPackageAndAWrongChecksumInstallNothing) {
  const struct {
    const char* name;
    const char* package_path;
    std::string sha256;
    std::string informative;
  } cases[] = {
      {"404 with a body", "/pkg/missing.deb", sha256_hex(kPackage),
       "The update server did not return the installer. Please try again in a few minutes, or download it from " +
           server_.host() + "."},
      {"checksum mismatch", "/pkg/quor-2.0.0.deb", sha256_hex(kPackage + "tampered"),
       "The downloaded installer did not match the expected secure checksum and was discarded. No changes were "
       "made."},
  };
  server_.put("/pkg/quor-2.0.0.deb", kPackage);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case so the single expected alert belongs to this case.
    alerts_ = RecordingAlerts();
    publish("2.0.0", c.package_path, c.sha256);
    app_.mode = "silent";
    check_and_wait(server_.ca_file(), [&] { return !alerts_.shown.empty(); });
    ASSERT_EQ(alerts_.shown.size(), 1u);
    EXPECT_EQ(alerts_.shown[0].message, "Update not installed");
    EXPECT_EQ(alerts_.shown[0].informative_text, c.informative);
    EXPECT_TRUE(cache_is_empty());
    EXPECT_FALSE(fs::exists(downloads_copy()));
  }
  // Checked across both cases: pkexec never ran.
  EXPECT_EQ(stand_ins_.args("pkexec"), "");
  EXPECT_EQ(stand_ins_.args("xdg-open"), "");
}

TEST_F(UpdateServerTest, OnlyTheBuiltInCertificateAuthorityAndKeyAreTrusted) {
  server_.put("/pkg/quor-2.0.0.deb", kPackage);
  publish("2.0.0", "/pkg/quor-2.0.0.deb", sha256_hex(kPackage));
  // The system's store does not know the test CA: the check ends quietly.
  check_and_wait("", [] { return true; });
  EXPECT_TRUE(app_.events.empty());
  EXPECT_FALSE(fs::exists(server_.request_log()));

  // Signed with another key: the log line and nothing else.
  AppcastSigner other(0x07);
  server_.put("/releases/appcast.json",
              to_json(other.document("2.0.0", "https://" + server_.host() + "/pkg/quor-2.0.0.deb",
                                     sha256_hex(kPackage))));
  // installAtOnce takes the install path directly; the signature check stops it after the appcast
  // fetch.
  check_and_wait(server_.ca_file(), [] { return true; }, true);
  EXPECT_EQ(log(), std::vector<std::string>{"appcast signature INVALID - ignoring update"});
  EXPECT_TRUE(app_.events.empty());
  EXPECT_TRUE(alerts_.shown.empty());
  EXPECT_EQ(server_.requests(), "GET /releases/appcast.json HTTP/1.1\n");
}

// A replay: any program of an administrator's session raises a genuine
// prompt for the root side with an older release that the key once signed,
// or a copy of the installed one; or the key signed a release whose package
// is another version or package than it says. Only a newer release whose
// package is quor at that version reaches dpkg.
TEST(UpdateRootSide, InstallsOnlyASignedReleaseNewerThanItselfAsItsOwnPackageSays) {
  InstallStandIns stand_ins;
  AppcastSigner signer;
  TempDir user{"quor-update-user"};
  const std::string package = user / "quor-latest.deb";
  const std::string own(build_settings::version);
  // Appends ".1" to the build's own version, e.g. 1.10.21 would become 1.10.21.1.
  const std::string newer = own + ".1";
  const struct {
    std::string version;  // as signed
    std::string package_name;
    std::string package_version;
    int status;
  } cases[] = {
      {"0.0.1", "quor", "0.0.1", kInstallStepNotNewer},
      {own, "quor", own, kInstallStepNotNewer},
      {newer, "quor", newer, 0},
      {newer, "quor", "0.0.1", kInstallStepRefused},
      {newer, "quor-other", newer, kInstallStepRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " carrying " + c.package_name + " " + c.package_version);
    // Removes the previous case's records so a refused case reads as empty.
    fs::remove(stand_ins.dir() + "/dpkg.args");
    fs::remove(stand_ins.dir() + "/dpkg.sha256");
    const std::string bytes = testing::debian_package(c.package_name, c.package_version);
    testing::write_file(package, bytes);
    // Here the URL is only part of the signed text; the package comes from the file path argument.
    const std::string url = "https://updates.example/pkg/quor-" + c.version + ".deb";
    const std::string signed_part = c.version + "\n" + url + "\n" + sha256_hex(bytes);
    EXPECT_EQ(testing::run_program_status({"pkexec", stand_ins.install_program(), package, c.version, url,
                                           sha256_hex(bytes), signer.signature_base64(signed_part)}),
              c.status);
    EXPECT_EQ(stand_ins.dpkg_sha256(), c.status == 0 ? sha256_hex(bytes) + "\n" : "");
    // The work folder is emptied after every case, whether accepted or refused.
    EXPECT_TRUE(fs::is_empty(stand_ins.work_dir()));
  }
}

}  // namespace
}  // namespace quor
