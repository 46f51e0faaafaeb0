#pragma once
// The quor-gui program on GTK: builds the services and the delegate and runs
// the application until it quits.
#include <optional>
#include <string>

#include "gui/gateway_manager.h"
#include "gui/update_checker.h"

namespace quor {

struct GuiProgramOptions {
  std::string appDir;
  GatewayPaths gatewayPaths;
  bool withLock = true;
  // The update server; none leaves the updater out.
  std::optional<UpdateServer> updateServer;
  // Runs the user manager's commands for the gateway's unit.
  std::string systemctl = "systemctl";

  // The shipped program's: the build's application folder and update server,
  // our own paths.
  static GuiProgramOptions shipped();
};

// Runs quor-gui; returns the exit status. Command-line arguments are not read.
int runQuorGui(const char* argv0, const GuiProgramOptions& options);

}  // namespace quor
