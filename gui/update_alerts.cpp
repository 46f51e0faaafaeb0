#include "gui/update_alerts.h"

namespace quor {
namespace {

UpdateAlertText not_installed(std::string informative) {
  return {"Update not installed", std::move(informative), UpdateAlertStyle::Warning, {"OK"}};
}

}  // namespace

UpdateAlertText up_to_date_alert(std::string_view appcast_version) {
  return {"quor is up to date",
          "You are running the latest version (" + std::string(appcast_version) + ").",
          UpdateAlertStyle::Informational,
          {"OK"}};
}

UpdateAlertText update_available_alert(std::string_view version, const std::vector<std::string>& notes) {
  std::string text =
      "A newer, signed and notarized version of quor is available. Keeping quor current keeps your agent "
      "protection up to date.";
  if (!notes.empty()) {
    text += "\n\nIn this release:\n";
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) text += "\n";
      text += "  \u2022 " + notes[i];
    }
  }
  text += "\n\nInstall now?";
  return {"Update available: quor " + std::string(version), std::move(text), UpdateAlertStyle::Informational,
          {"Install Update", "Later"}};
}

UpdateAlertText update_installed_alert() {
  return {"Update installed",
          "quor has been updated. A restart is required to finish. Restart now?",
          UpdateAlertStyle::Informational,
          {"Restart Now", "Later"}};
}

UpdateAlertText download_failed_alert(std::string_view error_description) {
  return not_installed("Could not download the latest quor installer: " + std::string(error_description) +
                       ". Please check your internet connection and try again.");
}

UpdateAlertText installer_not_returned_alert(std::string_view update_server_host) {
  return not_installed(
      "The update server did not return the installer. Please try again in a few minutes, or download it from " +
      std::string(update_server_host) + ".");
}

UpdateAlertText installer_not_saved_alert(std::string_view error_description) {
  return not_installed("The installer downloaded but could not be saved to your Downloads folder: " +
                       std::string(error_description));
}

UpdateAlertText checksum_mismatch_alert() {
  return not_installed(
      "The downloaded installer did not match the expected secure checksum and was discarded. No changes were "
      "made.");
}

UpdateAlertText gatekeeper_rejected_alert() {
  return not_installed(
      "The downloaded installer is not a valid, Apple-notarized quor package and was discarded. No changes were "
      "made.");
}

}  // namespace quor
