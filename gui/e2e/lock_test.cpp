// quor-gui's lock, end to end: the real program (test build) with its lock, the
// owner's password checked by PAM through pam_wrapper (pam_matrix and a
// password file of the test), the two-factor secret in a gnome-keyring
// unlocked for the test, the dialogs read and pressed through AT-SPI, keys
// typed with xdotool.
#include <glob.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "base/file_read.h"
#include "base/testing/run_program.h"
#include "desktop/build_settings.h"
#include "desktop/linux/libsecret_store.h"
#include "desktop/linux/pam_password_check.h"
#include "desktop/linux/tests/keyring_session.h"
#include "gui/e2e/gui_session.h"
#include "gui/totp.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::GuiSession;

// The owner's password in the pam_matrix file; enterPassword types it by default, and any other
// text must fail.
constexpr const char* kPassword = "correct horse";
constexpr const char* kUnlockReason = "Unlock quor to manage agent security settings";

// Returns the first path the pattern matches, in glob's sorted order, or an empty string when
// nothing matches or glob fails; callers treat empty as the library not being installed.
std::string first_match(const char* pattern) {
  glob_t found{};
  std::string path;
  if (::glob(pattern, 0, nullptr, &found) == 0) path = found.gl_pathv[0];
  ::globfree(&found);
  return path;
}

// Runs xdotool on the test's display. A failure to start it ends only this helper through
// ASSERT_TRUE, so the calling test goes on; a non-zero exit status is recorded as a failure.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto run = testing::run_program(std::move(args));
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->status, 0);
}

class LockEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string user = current_user_name();
    std::string module = first_match("/usr/lib/*/pam_wrapper/pam_matrix.so");
    ASSERT_FALSE(module.empty()) << "pam_matrix.so (libpam-wrapper) is missing";
    std::string service(build_settings::pam_service);
    // The pam_matrix password file holds one line "user:password:service", so only the current
    // user with kPassword passes, and only under the program's own service name.
    std::ofstream(pam / "passdb") << user << ":" << kPassword << ":" << service << "\n";
    // The program's service checks passwords through pam_matrix against that file. "other" denies
    // everything, so a request under any other service name fails and never reaches the system's
    // PAM setup.
    std::ofstream(pam / service) << "auth required " << module << " passdb=" << (pam / "passdb") << "\n";
    std::ofstream(pam / "other") << "auth required pam_deny.so\n";
    ASSERT_TRUE(keyring.start());
    // This process reads the keyring too; never through a connection of an earlier test.
    secret_service_disconnect();
  }

  // Writes a settings file that turns the second factor on or off, e.g. {"quor.highSecurityTOTP":
  // true}, then launches.
  void launch(bool two_factor) {
    launchWithSettings(std::string("{\"quor.highSecurityTOTP\": ") + (two_factor ? "true" : "false") + "}\n");
  }
  void launchWithSettings(const std::string& settings) {
    // The settings folder is made one level at a time; a mkdir that fails because the folder
    // exists is ignored.
    std::string config = session.home() + "/.config";
    ::mkdir(config.c_str(), 0700);
    ::mkdir((config + "/quor").c_str(), 0700);
    std::ofstream(settingsFile()) << settings;
    session.serveDashboard();
    ASSERT_TRUE(session.gateway.start(18400));
    // QUOR_TEST_WITH_LOCK=1 makes the test build include the lock. LD_PRELOAD loads pam_wrapper
    // into the program, so its PAM calls read service files from the pam folder instead of the
    // system's.
    session.launch({"QUOR_TEST_WITH_LOCK=1", "LD_PRELOAD=" + first_match("/usr/lib/*/libpam_wrapper.so"),
                    "PAM_WRAPPER=1", "PAM_WRAPPER_SERVICE_DIR=" + pam.path()});
    // Each test starts from a loaded dashboard, so later reports and key events come from a live
    // page.
    ASSERT_TRUE(session.waitForReport("loaded")) << "the dashboard did not load";
  }

  std::string settingsFile() const { return session.home() + "/.config/quor/settings.json"; }

  // Whether a showing accessible of the program has this name.
  bool showing(const std::string& name) {
    // A match needs both the exact name and the "showing" state, so a dialog that is still in the
    // tree but hidden does not count.
    for (const Json& node : session.accessibles())
      if (*node.find("name") == Json(name) && GuiSession::hasState(node, "showing")) return true;
    return false;
  }
  bool waitShowing(const std::string& name, bool shown = true) {
    // With shown false this waits for the name to go away, which is how the tests know a dialog
    // has closed.
    return eventually([&] { return showing(name) == shown; }, 20s);
  }
  // Types into the open dialog's field and presses `button`.
  void answer(const std::string& text, const std::string& button) {
    ASSERT_TRUE(session.setText(text));
    // The press looks only at alerts and dialogs, because the page does not answer accessibility
    // queries while a panel waits.
    ASSERT_TRUE(session.press("push button", button, true));
  }
  void enterPassword(const std::string& password = kPassword) {
    ASSERT_TRUE(waitShowing(kUnlockReason));
    answer(password, "Authenticate");
  }

  std::vector<Json> reportsWith(const std::string& member) {
    std::vector<Json> out;
    for (const Json& r : session.reports())
      if (r.find(member)) out.push_back(r);
    return out;
  }
  std::vector<Json> settingsEvents() {
    std::vector<Json> out;
    // Keeps the detail of each "securitySettings" event in the order the page reported them; the
    // tests count these to know how many answers the bridge has sent.
    for (const Json& r : reportsWith("event"))
      if (*r.find("event") == Json("securitySettings")) out.push_back(*r.find("detail"));
    return out;
  }

  static void storeSecret(const SecretBytes& secret) {
    // Writes the secret to the keyring under the same label and account that the program reads,
    // before the program starts.
    ASSERT_TRUE(LibsecretStore().store("local.quor.totp", "primary", secret).ok());
  }
  static std::string codeNow(const SecretBytes& secret) {
    // The code for the current time step, computed with the same TOTP functions the program uses.
    return generate(secret, static_cast<uint64_t>(totp_step(std::time(nullptr))));
  }

  // Declared before keyring, so session.home() already exists when the keyring daemon is built on
  // it.
  GuiSession session;
  testing::TempDir pam{"quor-pam"};
  testing::KeyringDaemon keyring{session.home(), "keyring password"};
};

TEST_F(LockEndToEnd, OpensLockedAndOnlyTheRightPasswordUnlocks) {
  launch(false);
  ASSERT_TRUE(waitShowing("quor is locked"));
  ASSERT_TRUE(waitShowing(kUnlockReason));
  session.screenshot("lock-password");

  // A wrong password closes the prompt without unlocking.
  answer("wrong horse", "Authenticate");
  ASSERT_TRUE(waitShowing(kUnlockReason, false));
  // The pause gives a late unlock time to show before the lock is checked again.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(showing("quor is locked"));
  session.screenshot("lock-locked");

  // Keys typed at the locked window never reach the page.
  xdotool({"type", "--delay", "20", "secret"});
  // The click lands inside the program's window, so the typed keys go to it.
  xdotool({"mousemove", "600", "300", "click", "1"});
  xdotool({"type", "--delay", "20", "more"});
  // While locked the bridge carries out only its four actions.
  session.post({R"({"action": "setIdleTimeout", "minutes": 10})", R"({"action": "getSecuritySettings"})"});
  // Exactly one settings event means only getSecuritySettings was answered. Its idleTimeoutMinutes
  // of 5 shows that setIdleTimeout did not apply 10 while the program was locked.
  ASSERT_TRUE(eventually([&] { return settingsEvents().size() == 1; }, 20s));
  EXPECT_EQ(*settingsEvents()[0].find("idleTimeoutMinutes"), Json(5));
  // No "key" report means none of the typed characters reached the page.
  EXPECT_TRUE(reportsWith("key").empty());

  xdotool({"key", "Return"});  // presses "Unlock"
  enterPassword();
  ASSERT_TRUE(waitShowing("quor is locked", false));
  session.screenshot("lock-unlocked");

  // Unlocked, the page takes keys again.
  xdotool({"mousemove", "600", "300", "click", "1"});
  xdotool({"type", "--delay", "20", "ok"});
  // Typing "ok" sends two characters, hence at least two key reports.
  EXPECT_TRUE(eventually([&] { return reportsWith("key").size() >= 2; }, 20s));

  // The dashboard's "lockNow" locks without asking.
  session.post({R"({"action": "lockNow"})"});
  ASSERT_TRUE(waitShowing("quor is locked"));
  // The pause lets any password prompt appear before the test checks that none did.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(showing(kUnlockReason));
}

TEST_F(LockEndToEnd, WithoutItsPamServiceTheLockStaysAndSaysWhy) {
  // Neither the service nor PAM's fallback "other".
  ::unlink((pam / std::string(build_settings::pam_service)).c_str());
  ::unlink((pam / "other").c_str());
  // With both files removed, PAM finds no service for the program, so the lock cannot ask for a
  // password.
  launch(false);
  ASSERT_TRUE(waitShowing("Authentication not available"));
  session.screenshot("lock-no-pam-service");
  EXPECT_FALSE(showing(kUnlockReason));
  ASSERT_TRUE(session.press("push button", "OK", true));
  ASSERT_TRUE(waitShowing("Authentication not available", false));
  EXPECT_TRUE(showing("quor is locked"));
}

TEST_F(LockEndToEnd, TwoFactorAsksForACodeAfterThePassword) {
  const SecretBytes secret(20, 0x5a);
  storeSecret(secret);
  launch(true);
  enterPassword();
  ASSERT_TRUE(waitShowing("Two-factor verification"));
  EXPECT_TRUE(showing("Enter the 6-digit code from your authenticator app."));
  session.screenshot("lock-code-prompt");

  // Picks a code that differs from the current one: "000000", or "111111" when the current code is
  // "000000".
  answer(codeNow(secret) == "000000" ? "111111" : "000000", "Verify");
  ASSERT_TRUE(waitShowing("Incorrect code"));
  EXPECT_TRUE(showing("That code did not match. quor stays locked."));
  session.screenshot("lock-incorrect-code");
  ASSERT_TRUE(session.press("push button", "OK", true));
  ASSERT_TRUE(waitShowing("Incorrect code", false));
  EXPECT_TRUE(showing("quor is locked"));

  // Another try starts again with the password.
  xdotool({"key", "Return"});
  enterPassword();
  ASSERT_TRUE(waitShowing("Two-factor verification"));
  // The right code with a leading space and a trailing tab still unlocks, so the program accepts
  // the code with that whitespace around it.
  answer(" " + codeNow(secret) + "\t", "Verify");
  EXPECT_TRUE(waitShowing("quor is locked", false));
}

// A stray comma after a hand edit: the second factor stays on, and the
// dashboard's changes leave the file as it is.
TEST_F(LockEndToEnd, ASettingsFileThatCannotBeReadStillAsksForTheCode) {
  const SecretBytes secret(20, 0x5a);
  storeSecret(secret);
  // The trailing comma makes this invalid JSON.
  const std::string broken = R"({"quor.highSecurityTOTP": true, "quor.idleTimeoutMinutes": 10,})";
  launchWithSettings(broken);
  enterPassword();
  ASSERT_TRUE(waitShowing("Two-factor verification"));
  session.screenshot("lock-code-prompt-settings-unreadable");
  answer(codeNow(secret), "Verify");
  ASSERT_TRUE(waitShowing("quor is locked", false));

  session.post({R"({"action": "setIdleTimeout", "minutes": 15})", R"({"action": "getSecuritySettings"})"});
  ASSERT_TRUE(eventually([&] { return !settingsEvents().empty(); }, 20s));
  // The reported settings keep the second factor on and the idle timeout at 5, not the file's 10
  // or the requested 15.
  EXPECT_EQ(*settingsEvents().back().find("highSecurityTOTP"), Json(true));
  EXPECT_EQ(*settingsEvents().back().find("idleTimeoutMinutes"), Json(5));
  // The file stays byte for byte as the test wrote it.
  EXPECT_EQ(*read_file(settingsFile()), broken);
  size_t unreadable = 0, unsaved = 0;
  for (const std::string& line : session.logLines()) {
    // starts_with yields a bool that adds 0 or 1, so each count is the number of matching lines;
    // each message must appear exactly once.
    unreadable += line.starts_with("[quor-gui] Settings unreadable, cannot read " + settingsFile() + ": ");
    unsaved += line.starts_with("[quor-gui] Failed to save quor.idleTimeoutMinutes: cannot read ");
  }
  EXPECT_EQ(unreadable, 1u);
  EXPECT_EQ(unsaved, 1u);
}

TEST_F(LockEndToEnd, AFailingSecretStoreKeepsTheLockWhenTwoFactorIsOn) {
  storeSecret(SecretBytes(20, 0x11));
  // Locking the login keyring after the secret is stored makes the program's secret read fail,
  // while the password check still passes.
  ASSERT_TRUE(keyring.lock_login());
  launch(true);
  enterPassword();
  ASSERT_TRUE(waitShowing("Two-factor code cannot be checked"));
  EXPECT_TRUE(showing("The two-factor secret could not be read from the keyring (The keyring that holds the secret "
                      "is locked). quor stays locked."));
  session.screenshot("lock-store-failed");
  ASSERT_TRUE(session.press("push button", "OK", true));
  ASSERT_TRUE(waitShowing("Two-factor code cannot be checked", false));
  EXPECT_FALSE(showing("Two-factor verification"));
  EXPECT_TRUE(showing("quor is locked"));
}

TEST_F(LockEndToEnd, EnrolmentShowsAQrCodeOfTheUriAndSwitchingOffAsksFirst) {
  launch(false);
  enterPassword();
  ASSERT_TRUE(waitShowing("quor is locked", false));

  session.post({R"({"action": "setHighSecurity", "enabled": true})"});
  ASSERT_TRUE(waitShowing("Two-factor enabled"));
  EXPECT_TRUE(showing("Manual key"));
  // Enabling stored a new secret; this process reads it back to check what the alert shows.
  auto secret = LibsecretStore().load("local.quor.totp", "primary");
  ASSERT_TRUE(secret.ok() && secret->has_value());
  // The alert shows the secret's base32 text as the manual key.
  EXPECT_TRUE(showing(base32Encode(**secret)));

  testing::TempDir shots{"quor-qr"};
  std::string shot = shots / "enrolment.png";
  // ImageMagick's import captures the whole display, including the alert's QR code. zbarimg then
  // decodes it; --raw prints only the data and a newline, and that must equal the provisioning
  // URI.
  ASSERT_TRUE(testing::run_program({"import", "-window", "root", shot}).ok());
  session.screenshot("lock-enrolment");
  auto zbar = testing::run_program({"zbarimg", "--nodbus", "--raw", "-q", shot});
  ASSERT_TRUE(zbar.ok());
  EXPECT_EQ(zbar->out, provisioning_uri(**secret) + "\n");

  EXPECT_TRUE(settingsEvents().empty());  // sent once the alert is done
  ASSERT_TRUE(session.press("push button", "Done", true));
  ASSERT_TRUE(eventually([&] { return settingsEvents().size() == 1; }, 20s));
  EXPECT_EQ(*settingsEvents()[0].find("highSecurityTOTP"), Json(true));
  EXPECT_EQ(*settingsEvents()[0].find("totpEnrolled"), Json(true));

  // Switching off asks for the password first; cancelled, nothing changes.
  session.post({R"({"action": "setHighSecurity", "enabled": false})"});
  ASSERT_TRUE(waitShowing("Confirm to disable two-factor"));
  // Cancel still sends one settings event, with both values unchanged.
  ASSERT_TRUE(session.press("push button", "Cancel", true));
  ASSERT_TRUE(eventually([&] { return settingsEvents().size() == 2; }, 20s));
  EXPECT_EQ(*settingsEvents()[1].find("highSecurityTOTP"), Json(true));
  EXPECT_EQ(*settingsEvents()[1].find("totpEnrolled"), Json(true));

  session.post({R"({"action": "setHighSecurity", "enabled": false})"});
  ASSERT_TRUE(waitShowing("Confirm to disable two-factor"));
  answer(kPassword, "Authenticate");
  // The right password turns the second factor off and drops the enrolment.
  ASSERT_TRUE(eventually([&] { return settingsEvents().size() == 3; }, 20s));
  EXPECT_EQ(*settingsEvents()[2].find("highSecurityTOTP"), Json(false));
  EXPECT_EQ(*settingsEvents()[2].find("totpEnrolled"), Json(false));
}

}  // namespace
}  // namespace quor
