/*
 * Builds the update alerts as plain Alert values from fixed texts and the given pieces. Each
 * failure alert goes through not_installed, which gives the "Update not installed" warning with
 * the single button "OK".
 */
#include "gui/update_alerts.h"

namespace quor {
namespace {

// Fills only the message, informative text, style and buttons; the other Alert fields keep their
// defaults.
Alert alert(std::string message, std::string informative, AlertStyle style, std::vector<std::string> buttons) {
  Alert a;
  a.message = std::move(message);
  a.informative_text = std::move(informative);
  a.style = style;
  a.buttons = std::move(buttons);
  return a;
}

Alert not_installed(std::string informative) {
  return alert("Update not installed", std::move(informative), AlertStyle::Warning, {"OK"});
}

}  // namespace

Alert up_to_date_alert(std::string_view appcast_version) {
  return alert("quor is up to date", "You are running the latest version (" + std::string(appcast_version) + ").",
               AlertStyle::Informational, {"OK"});
}

Alert update_available_alert(std::string_view version, const std::vector<std::string>& notes) {
  std::string text =
      "A newer, signed and notarized version of quor is available. Keeping quor current keeps your agent "
      "protection up to date.";
  // Notes follow a blank line, one indented bullet per line. Example: notes {"a","b"} add "\n\nIn
  // this release:\n  • a\n  • b" before "\n\nInstall now?"; with no notes only the question
  // follows.
  if (!notes.empty()) {
    text += "\n\nIn this release:\n";
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) text += "\n";
      text += "  \u2022 " + notes[i];
    }
  }
  text += "\n\nInstall now?";
  // Button 0 is "Install Update"; the update checker starts the download only for that answer.
  return alert("Update available: quor " + std::string(version), std::move(text), AlertStyle::Informational,
               {"Install Update", "Later"});
}

Alert update_installed_alert() {
  return alert("Update installed", "quor has been updated. A restart is required to finish. Restart now?",
               AlertStyle::Informational, {"Restart Now", "Later"});
}

Alert download_failed_alert(std::string_view error_description) {
  // The error description sits mid-sentence, so it should not end with its own period.
  return not_installed("Could not download the latest quor installer: " + std::string(error_description) +
                       ". Please check your internet connection and try again.");
}

Alert installer_not_returned_alert(std::string_view update_server_host) {
  return not_installed(
      "The update server did not return the installer. Please try again in a few minutes, or download it from " +
      std::string(update_server_host) + ".");
}

Alert installer_not_saved_alert(std::string_view error_description) {
  // Unlike the download failure text, nothing follows the error description here.
  return not_installed("The installer downloaded but could not be saved to your Downloads folder: " +
                       std::string(error_description));
}

Alert checksum_mismatch_alert() {
  return not_installed(
      "The downloaded installer did not match the expected secure checksum and was discarded. No changes were "
      "made.");
}

Alert gatekeeper_rejected_alert() {
  return not_installed(
      "The downloaded installer is not a valid, Apple-notarized quor package and was discarded. No changes were "
      "made.");
}

}  // namespace quor
