/*
 * Carries out the gateway's login service, the application's login entry and the old tray's
 * retirement from a LaunchAgentForms built for either Linux (systemd user unit and XDG autostart)
 * or macOS (launchd agents and launchctl). Each form builder fills only the paths, text producers
 * and command lists its platform needs. LaunchAgents walks them in a fixed order: write a file,
 * then run its load commands; or run the unload commands, delete the file, then run the
 * after-delete commands. Every tool runs synchronously through runTool, and an empty command list
 * does nothing.
 */
#include "gui/launch_agents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "desktop/atomic_file.h"
#include "gui/gui_log.h"
#include "gui/tray_processes.h"

namespace quor {

namespace {

// Written files are readable by all but writable only by the owner.
constexpr mode_t kFileMode = 0644;
// Created folders are private to the owner.
constexpr unsigned kFolderMode = 0700;

// Joins the words with single spaces, for log lines only, and adds no quoting: {"systemctl",
// "--user", "daemon-reload"} logs as systemctl --user daemon-reload.
std::string joined(const CommandLine& command) {
  std::string out;
  for (const std::string& word : command) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The tool's exit status; our own output streams unless `quiet`.
Result<int> runTool(const CommandLine& command, bool quiet) {
  // Holds the /dev/null descriptor until the child has been waited for; when not quiet it stays
  // empty and the options' output descriptors keep their defaults.
  UniqueFd null;
  SpawnOptions options;
  options.argv = command;
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  if (quiet) {
    // One descriptor, opened for writing, serves both stdout and stderr.
    null.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    options.stdout_fd = null.get();
    options.stderr_fd = null.get();
  }
  auto child = spawn_process(options);
  // Only a spawn failure becomes an error; a tool that started always yields its exit status, even
  // a non-zero one.
  if (!child) return fail(std::move(child).error());
  return child->wait();
}

// Logs a tool that cannot be started (with `startFailure` in front of the
// error when given) or that ends with another status than 0.
bool runLogged(const CommandLine& command, bool quiet, std::string_view startFailure = {}) {
  // Two failures are told apart: the tool not starting and the tool exiting non-zero. Both return
  // false; only status 0 returns true.
  auto status = runTool(command, quiet);
  if (!status) {
    if (!startFailure.empty()) {
      // With a prefix such as "Failed to install LaunchAgent: ", the line is that prefix plus the
      // error, without the command.
      gui_log(std::string(startFailure) + errorLine(status.error()));
    } else {
      gui_log("Cannot run " + joined(command) + ": " + errorLine(status.error()));
    }
    return false;
  }
  if (*status != 0) {
    gui_log(joined(command) + " failed with status " + std::to_string(*status));
    return false;
  }
  return true;
}

// Runs every command even after an earlier one fails; each failure is logged and no result is
// returned.
void runAllLogged(const std::vector<CommandLine>& commands) {
  for (const CommandLine& command : commands) runLogged(command, true);
}

}  // namespace

// The gateway is a systemd user unit. Loading reloads the user manager, then enables and starts
// the unit. After the unit file is deleted, the manager is reloaded again so it drops the unit.
LaunchAgentForms linuxLaunchAgentForms(std::string_view home, std::string_view appDir, std::string_view systemctl) {
  LaunchAgentForms forms;
  forms.gatewayFile = gatewayUnitFile(home);
  forms.appLoginFile = autostartFile(home, kAppLoginAgentLabel);
  forms.legacyTrayFile = autostartFile(home, kLegacyTrayAgentLabel);
  forms.trayProgram = linuxTrayProgram(appDir);
  forms.gatewayText = [](std::string_view quor) { return gatewayUnit(quor); };
  // appDir is copied into an owned string because the string_view need not outlive this call.
  forms.appLoginText = [dir = std::string(appDir)] { return appAutostartEntry(dir); };
  forms.loadGateway = {systemctlDaemonReload(systemctl), systemctlEnableNow(systemctl)};
  forms.unloadGateway = {systemctlDisableNow(systemctl)};
  forms.afterGatewayGone = {systemctlDaemonReload(systemctl)};
  // An autostart entry takes effect at the next login; there is nothing to
  // load or unload now.
  forms.endProcesses = endProgramProcesses;
  return forms;
}

// On macOS, the gateway agent is loaded and unloaded by file path, the app login agent is
// bootstrapped by uid, and the legacy tray is booted out by uid. afterGatewayGone stays empty.
LaunchAgentForms macLaunchAgentForms(std::string_view home, std::string_view bundlePath, unsigned uid,
                                     std::string_view launchctl) {
  LaunchAgentForms forms;
  forms.gatewayFile = launchAgentFile(home, kGatewayAgentLabel);
  forms.appLoginFile = launchAgentFile(home, kAppLoginAgentLabel);
  forms.legacyTrayFile = launchAgentFile(home, kLegacyTrayAgentLabel);
  forms.trayProgram = macTrayProgram(bundlePath);
  forms.gatewayText = [](std::string_view quor) { return gatewayAgentPlist(quor); };
  forms.appLoginText = [bundle = std::string(bundlePath)] { return appLoginAgentPlist(bundle); };
  // gatewayFile and appLoginFile are assigned above, so these commands are built with their final
  // paths.
  forms.loadGateway = {launchctlLoad(forms.gatewayFile, launchctl)};
  forms.unloadGateway = {launchctlUnload(forms.gatewayFile, launchctl)};
  forms.loadAppLogin = {launchctlBootstrap(uid, forms.appLoginFile, launchctl)};
  forms.unloadLegacyTray = {launchctlBootoutLegacyTray(uid, launchctl)};
  forms.endProcesses = endProgramProcesses;
  return forms;
}

// The path becomes the first word and the arguments follow in order: "pkill" with {"-x", "foo"}
// runs pkill -x foo.
int shellQuiet(const std::string& path, const std::vector<std::string>& arguments) {
  CommandLine command{path};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto status = runTool(command, true);
  return status ? *status : -1;
}

bool LaunchAgents::launchAgentInstalled() const { return path_exists(forms_.gatewayFile); }

bool LaunchAgents::installLaunchAgent() {
  // A missing hook and a hook that finds nothing both stop the install before any file is touched.
  std::optional<std::string> quor = gateway_.quorBinaryPath ? gateway_.quorBinaryPath() : std::nullopt;
  if (!quor) {
    gui_log("Cannot find quor binary for LaunchAgent");
    return false;
  }
  auto text = forms_.gatewayText(*quor);
  if (!text) {
    gui_log("Failed to install LaunchAgent: " + errorLine(text.error()));
    return false;
  }
  // The folder's result is not checked; only replace_file's outcome decides.
  create_directories(parent_path(forms_.gatewayFile), kFolderMode);
  if (auto written = replace_file(forms_.gatewayFile, *text, kFileMode); !written) {
    gui_log("Failed to install LaunchAgent: " + errorLine(written.error()));
    return false;
  }
  gui_log("LaunchAgent installed at " + forms_.gatewayFile);
  // Load commands run in order and stop at the first failure. Their output is not silenced, so the
  // tool's own messages reach our output.
  for (const CommandLine& command : forms_.loadGateway) {
    if (!runLogged(command, false, "Failed to install LaunchAgent: ")) {
      // A file whose service never started would keep our gateway child
      // running after quitting, with nothing to start it again.
      ::unlink(forms_.gatewayFile.c_str());
      return false;
    }
  }
  gui_log("LaunchAgent loaded");
  // Reached only after every load command succeeded; a failed load leaves this run's gateway child
  // running.
  if (gateway_.stopOwnGateway) gateway_.stopOwnGateway();
  return true;
}

void LaunchAgents::removeLaunchAgent() {
  // The file is deleted whatever the unload commands returned, and the unlink result is ignored.
  runAllLogged(forms_.unloadGateway);
  ::unlink(forms_.gatewayFile.c_str());
  // On Linux this reloads the user manager; on macOS the list is empty.
  runAllLogged(forms_.afterGatewayGone);
  gui_log("LaunchAgent removed");
}

void LaunchAgents::installAppLoginAgent() {
  create_directories(parent_path(forms_.appLoginFile), kFolderMode);
  // Returning here also skips the load commands, so an existing entry is neither rewritten nor
  // loaded again.
  if (path_exists(forms_.appLoginFile)) return;
  auto text = forms_.appLoginText();
  // A failure to build or write the text ends silently, without a log line and without loading.
  if (!text) return;
  if (!replace_file(forms_.appLoginFile, *text, kFileMode)) return;
  runAllLogged(forms_.loadAppLogin);
}

void LaunchAgents::retireLegacyTray() {
  // Unloading runs only when the old entry exists. Ending processes runs regardless, so a tray
  // still running is ended even after its entry is gone.
  if (path_exists(forms_.legacyTrayFile)) {
    runAllLogged(forms_.unloadLegacyTray);
    ::unlink(forms_.legacyTrayFile.c_str());
  }
  // The int result is ignored.
  if (forms_.endProcesses) forms_.endProcesses(forms_.trayProgram);
}

}  // namespace quor
