#pragma once
// The dashboard's "uninstall": a confirmation, then the application folder's
// uninstall script run as root with "--reboot". Texts and argument vectors
// here; the alerts and the run are the caller's.

#include <string>
#include <string_view>
#include <vector>

namespace quor {

inline constexpr std::string_view kUninstallConfirmMessage = "Uninstall quor?";
inline constexpr std::string_view kUninstallConfirmInformative =
    "This removes quor completely from this Mac: protection services, the menu bar icon, all configuration, and "
    "every agent shim (your agents' original settings are restored first). Your Mac will restart to finish the "
    "removal. This cannot be undone.";
inline constexpr std::string_view kUninstallConfirmButton = "Uninstall and Restart";
inline constexpr std::string_view kUninstallCancelButton = "Cancel";
inline constexpr std::string_view kUninstallerMissingMessage = "Uninstaller not found";

// "The uninstall script is missing from the app. Please contact <address>."
std::string uninstaller_missing_informative(std::string_view support_email);

// <app>/share/uninstall.sh
std::string uninstall_script_path(std::string_view app_dir);

// /bin/bash <script> --reboot, to run as the administrator.
std::vector<std::string> uninstall_command(const std::string& script_path);

// The macOS form: do shell script "/bin/bash '<script>' --reboot" with
// administrator privileges, the path quoted for the shell and the literal.
std::string uninstall_applescript(std::string_view script_path);

}  // namespace quor
