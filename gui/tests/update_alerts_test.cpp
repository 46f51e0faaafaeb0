/*
 * Checks the text, style and buttons of the update alerts. The update-available alert builds its
 * body from a shared intro, an optional list of notes and a closing question. The result alerts
 * are fixed. Every failure alert shares one title, a warning style and a single OK button, with
 * the cause or the server placed into its body.
 */
#include "gui/update_alerts.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

// The intro that every update-available body starts with.
const std::string kIntro =
    "A newer, signed and notarized version of quor is available. Keeping quor current keeps your agent protection "
    "up to date.";

TEST(UpdateAlerts, UpdateAvailableListsTheNotesWithBullets) {
  auto alert = update_available_alert("2.1.0", {"Faster start", "Fewer prompts"});
  EXPECT_EQ(alert.message, "Update available: quor 2.1.0");
  // The notes come after a blank line and a header, each on its own line after two spaces and a
  // bullet, with no newline after the last note.
  EXPECT_EQ(alert.informative_text, kIntro +
                                   "\n\nIn this release:\n"
                                   "  \xE2\x80\xA2 Faster start\n"
                                   "  \xE2\x80\xA2 Fewer prompts"
                                   "\n\nInstall now?");
  EXPECT_EQ(alert.style, AlertStyle::Informational);
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Install Update", "Later"}));

  // With no notes the header is left out, while an empty note still gets its own bullet line.
  EXPECT_EQ(update_available_alert("2.1.0", {}).informative_text, kIntro + "\n\nInstall now?");
  EXPECT_EQ(update_available_alert("2", {""}).informative_text,
            kIntro + "\n\nIn this release:\n  \xE2\x80\xA2 \n\nInstall now?");
}

TEST(UpdateAlerts, ResultsAndQuestions) {
  auto up_to_date = up_to_date_alert("1.10.21");
  EXPECT_EQ(up_to_date.message, "quor is up to date");
  // The version is placed in parentheses exactly as it was given.
  EXPECT_EQ(up_to_date.informative_text, "You are running the latest version (1.10.21).");
  EXPECT_EQ(up_to_date.buttons, std::vector<std::string>{"OK"});

  auto installed = update_installed_alert();
  EXPECT_EQ(installed.message, "Update installed");
  EXPECT_EQ(installed.informative_text, "quor has been updated. A restart is required to finish. Restart now?");
  EXPECT_EQ(installed.style, AlertStyle::Informational);
  EXPECT_EQ(installed.buttons, (std::vector<std::string>{"Restart Now", "Later"}));
}

TEST(UpdateAlerts, EveryFailureIsAWarningThatNothingWasInstalled) {
  // The details are inserted as given. Most are followed by an added sentence, but the
  // could-not-be-saved case ends with the detail itself.
  const std::pair<Alert, std::string> cases[] = {
      {download_failed_alert("Could not connect to server"),
       "Could not download the latest quor installer: Could not connect to server. Please check your internet "
       "connection and try again."},
      {installer_not_returned_alert("updates.example:8443"),
       "The update server did not return the installer. Please try again in a few minutes, or download it from "
       "updates.example:8443."},
      {installer_not_saved_alert("No space left on device (os error 28)"),
       "The installer downloaded but could not be saved to your Downloads folder: No space left on device (os "
       "error 28)"},
      {checksum_mismatch_alert(),
       "The downloaded installer did not match the expected secure checksum and was discarded. No changes were "
       "made."},
      {gatekeeper_rejected_alert(),
       "The downloaded installer is not a valid, Apple-notarized quor package and was discarded. No changes were "
       "made."},
  };
  // Each body differs by cause, and the shared title, style and button are checked for all five.
  for (const auto& [alert, informative] : cases) {
    EXPECT_EQ(alert.message, "Update not installed");
    EXPECT_EQ(alert.informative_text, informative);
    EXPECT_EQ(alert.style, AlertStyle::Warning);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
  }
}

}  // namespace
}  // namespace quor
