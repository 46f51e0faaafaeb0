#pragma once
// The files and commands that start the gateway at login, open the
// application at login and retire the old tray, for both platforms. Linux
// runs its own: a systemd user unit, XDG autostart entries and `systemctl
// --user`. The macOS forms (launchd property lists and `launchctl`) are here
// for the port and are checked byte for byte. Text put into a file is escaped
// for that file; text no escape can carry (control characters, invalid UTF-8)
// is refused.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quor {

inline constexpr std::string_view kGatewayAgentLabel = "com.quor.gateway";
inline constexpr std::string_view kAppLoginAgentLabel = "com.quor.gui";
inline constexpr std::string_view kLegacyTrayAgentLabel = "local.quor.tray";
inline constexpr std::string_view kGatewayUnitName = "com.quor.gateway.service";
inline constexpr std::string_view kLaunchctl = "/bin/launchctl";

using CommandLine = std::vector<std::string>;

// --- escapes ---

// Element text of an XML property list: & < > as entities, a carriage return
// as a character reference (a parser would turn a literal one into a line
// feed).
Result<std::string> plistText(std::string_view text);
// The program of a systemd Exec line: double-quoted, % doubled (specifiers);
// systemd takes no quote, backslash or control character in a program's
// path, and no variable is expanded there.
Result<std::string> systemdExecutable(std::string_view path);
// A path value of a unit setting (the rest of the line): % doubled; leading or
// trailing spaces and backslashes cannot be written.
Result<std::string> systemdPathValue(std::string_view path);
// One argument of a desktop entry's Exec key: double-quoted with the double
// quote, backquote, dollar and backslash escaped by a backslash, then every
// backslash doubled again for the key file's string escapes. A % is refused.
Result<std::string> desktopExecArgument(std::string_view text);

// --- macOS: launchd ---

// ~/Library/LaunchAgents/<label>.plist
std::string launchAgentFile(std::string_view home, std::string_view label);
// The gateway's agent: runs `<quor> start --port 18400` at load and whenever
// it exits, output to /tmp/quor-gateway.log, the log filter set to "info".
Result<std::string> gatewayAgentPlist(std::string_view quorPath);
// The login agent: `/usr/bin/open -a <bundle>` at login.
Result<std::string> appLoginAgentPlist(std::string_view bundlePath);
// <bundle>/Contents/MacOS/quor-tray
std::string macTrayProgram(std::string_view bundlePath);

CommandLine launchctlLoad(std::string_view plistPath, std::string_view launchctl = kLaunchctl);
CommandLine launchctlUnload(std::string_view plistPath, std::string_view launchctl = kLaunchctl);
// launchctl bootstrap gui/<uid> <plist>
CommandLine launchctlBootstrap(unsigned uid, std::string_view plistPath, std::string_view launchctl = kLaunchctl);
// launchctl bootout gui/<uid>/local.quor.tray
CommandLine launchctlBootoutLegacyTray(unsigned uid, std::string_view launchctl = kLaunchctl);

// --- Linux: systemd user unit and XDG autostart ---

// ~/.config/systemd/user/com.quor.gateway.service
std::string gatewayUnitFile(std::string_view home);
// ~/.config/autostart/<label>.desktop
std::string autostartFile(std::string_view home, std::string_view label);
// The gateway's unit: `<quor> start --port 18400`, started at login and
// restarted whenever it exits, output appended to quor-gateway.log in the
// user's runtime folder, the log filter set to "info".
Result<std::string> gatewayUnit(std::string_view quorPath);
// The application's login entry: runs the application folder's quor-setup,
// which is what opening the application does.
Result<std::string> appAutostartEntry(std::string_view appDir);
// <appDir>/bin/quor-tray
std::string linuxTrayProgram(std::string_view appDir);

CommandLine systemctlDaemonReload(std::string_view systemctl = "systemctl");
CommandLine systemctlEnableNow(std::string_view systemctl = "systemctl");
CommandLine systemctlDisableNow(std::string_view systemctl = "systemctl");

}  // namespace quor
