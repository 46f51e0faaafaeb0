#pragma once
// The texts of the update checker's and the installer's alerts.
#include <string>
#include <string_view>
#include <vector>

namespace quor {

enum class UpdateAlertStyle { Informational, Warning };

struct UpdateAlertText {
  std::string message;
  std::string informative;
  UpdateAlertStyle style = UpdateAlertStyle::Warning;
  std::vector<std::string> buttons;  // the first is the default
};

UpdateAlertText up_to_date_alert(std::string_view appcast_version);
// Buttons "Install Update" and "Later".
UpdateAlertText update_available_alert(std::string_view version, const std::vector<std::string>& notes);
// Buttons "Restart Now" and "Later".
UpdateAlertText update_installed_alert();

// "Update not installed", for each way an installation can end before it starts.
UpdateAlertText download_failed_alert(std::string_view error_description);
UpdateAlertText installer_not_returned_alert(std::string_view update_server_host);
UpdateAlertText installer_not_saved_alert(std::string_view error_description);
UpdateAlertText checksum_mismatch_alert();
UpdateAlertText gatekeeper_rejected_alert();

}  // namespace quor
