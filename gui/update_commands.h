#pragma once
// The commands an update installation runs, as argument vectors and
// AppleScript texts, for both platforms: Linux runs its own, the macOS forms
// are here for the port and are checked byte for byte.
#include <string>
#include <string_view>
#include <vector>

#include "gui/appcast.h"

namespace quor {

enum class UpdatePlatform { MacOS, Linux };

#ifdef __APPLE__
inline constexpr UpdatePlatform kUpdatePlatform = UpdatePlatform::MacOS;
#else
inline constexpr UpdatePlatform kUpdatePlatform = UpdatePlatform::Linux;
#endif

// "quor-latest.pkg" or "quor-latest.deb".
std::string update_package_name(UpdatePlatform platform);
// "<home>/Downloads/quor-latest.<ext>": the copy left for a manual
// installation after a failed one.
std::string manual_install_copy_path(std::string_view home, UpdatePlatform platform);

// Linux: the root side of the installation, in the application folder.
inline constexpr std::string_view kUpdateInstallProgram = "libexec/quor-update-install";
// Linux: the command that installs the package; it runs with administrator
// rights (PrivilegedRunner). `install_program` checks the release's signature,
// copies the package where only root can write, checks it against the signed
// SHA-256 there and installs that copy.
std::vector<std::string> package_install_command(std::string_view install_program, std::string_view package_path,
                                                 const Appcast& release);
// Linux: the package handed to the default application for its type.
std::vector<std::string> open_with_default_application_argv(std::string_view path);
// Linux: the restart offered after an installation.
std::vector<std::string> restart_argv();

// macOS: Gatekeeper's assessment and the quarantine attribute's removal.
std::vector<std::string> gatekeeper_assess_argv(std::string_view package_path);
std::vector<std::string> clear_quarantine_argv(std::string_view package_path);
// macOS: `do shell script "..." with administrator privileges` running the
// installer; the path is quoted for the shell, and the whole command then
// escaped for the AppleScript string literal.
std::string installer_applescript(std::string_view package_path);
std::string restart_applescript();

}  // namespace quor
