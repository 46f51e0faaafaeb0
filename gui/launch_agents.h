#pragma once
// The gateway's start at login, the application's own login entry and the
// retirement of the old tray, carried out with one platform's files and
// commands (LaunchAgentForms). Everything here runs on the main loop and
// waits for each tool it runs; a tool that fails is logged with its status.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/launch_agent_files.h"

namespace quor {

struct LaunchAgentForms {
  std::string gatewayFile;     // its existence is "installed"
  std::string appLoginFile;    // written once, never rewritten
  std::string legacyTrayFile;  // removed
  std::string trayProgram;     // whose processes are ended
  std::function<Result<std::string>(std::string_view quorPath)> gatewayText;
  std::function<Result<std::string>()> appLoginText;
  std::vector<CommandLine> loadGateway;       // after its file is written; output not redirected
  std::vector<CommandLine> unloadGateway;     // before its file is deleted
  std::vector<CommandLine> afterGatewayGone;  // after its file is deleted
  std::vector<CommandLine> loadAppLogin;      // after its file is written
  std::vector<CommandLine> unloadLegacyTray;  // before its file is deleted
  std::function<int(const std::string& program)> endProcesses;
};

// Linux: the systemd user unit, started and enabled with `systemctl --user`
// (`systemctl` is looked up in PATH), the XDG autostart entry that runs
// <appDir>/bin/quor-setup, the old tray's autostart entry.
LaunchAgentForms linuxLaunchAgentForms(std::string_view home, std::string_view appDir,
                                       std::string_view systemctl = "systemctl");
// macOS: the three launchd agents of ~/Library/LaunchAgents and launchctl.
// The tray's processes are looked for in /proc, which macOS lacks: the port
// sets `endProcesses` to a search of its own process table by executable
// path, never `pkill -f`.
LaunchAgentForms macLaunchAgentForms(std::string_view home, std::string_view bundlePath, unsigned uid,
                                     std::string_view launchctl = kLaunchctl);

// Runs the tool at `path` (a name without "/" is looked up in PATH) with
// `arguments`, output and errors discarded, standard input inherited; its exit
// status, or -1 when it cannot be started.
int shellQuiet(const std::string& path, const std::vector<std::string>& arguments);

struct GatewayHooks {
  std::function<std::optional<std::string>()> quorBinaryPath;
  // Stops the gateway child this run started, if one runs.
  std::function<void()> stopOwnGateway;
};

class LaunchAgents {
 public:
  LaunchAgents(LaunchAgentForms forms, GatewayHooks gateway) : forms_(std::move(forms)), gateway_(std::move(gateway)) {}

  const std::string& launchAgentPath() const { return forms_.gatewayFile; }
  // Whether the gateway's file exists; its content is not looked at.
  bool launchAgentInstalled() const;
  // Writes the gateway's file and starts the service. Once it is started, the
  // gateway child of this run is stopped, so two never fight over the port;
  // when it cannot be started the file goes again. True when it was started.
  bool installLaunchAgent();
  // Stops the service and deletes its file.
  void removeLaunchAgent();
  // Writes the application's login entry unless one exists, wherever it
  // points.
  void installAppLoginAgent();
  // Removes the old tray's login entry and ends its running processes.
  void retireLegacyTray();

 private:
  LaunchAgentForms forms_;
  GatewayHooks gateway_;
};

}  // namespace quor
