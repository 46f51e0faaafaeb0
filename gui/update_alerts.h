#pragma once
// The texts of the update checker's and the installer's alerts.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/alerts.h"

namespace quor {

Alert up_to_date_alert(std::string_view appcast_version);
// Buttons "Install Update" and "Later".
Alert update_available_alert(std::string_view version, const std::vector<std::string>& notes);
// Buttons "Restart Now" and "Later".
Alert update_installed_alert();

// "Update not installed", for each way an installation can end before it starts.
Alert download_failed_alert(std::string_view error_description);
Alert installer_not_returned_alert(std::string_view update_server_host);
Alert installer_not_saved_alert(std::string_view error_description);
Alert checksum_mismatch_alert();
Alert gatekeeper_rejected_alert();

}  // namespace quor
