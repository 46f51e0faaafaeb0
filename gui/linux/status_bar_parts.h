#pragma once
// The status-bar item and the start at login of quor-gui on Linux: a
// StatusNotifierItem with the icon drawn by cairo, the gateway's systemd user
// unit run by `systemctl --user`, the XDG autostart entries and the old
// tray's processes found in /proc.
#include <string>

#include "gui/app_parts.h"

namespace quor {

// Adds the status bar's and the login entries' factories to `parts`; both
// share one LaunchAgents. `systemctl` is the program that runs the user
// manager's commands (a name is looked up in PATH).
void add_status_bar_parts(AppParts& parts, std::string systemctl = "systemctl");

}  // namespace quor
