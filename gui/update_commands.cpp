/*
 * Builds the package name, the copy path for a manual installation, and each command an update
 * installation runs, as argument vectors or AppleScript text. Nothing here runs them: callers hand
 * the vectors to a process launcher or a privileged runner.
 */
#include "gui/update_commands.h"

#include "desktop/applescript.h"

namespace quor {

std::string update_package_name(UpdatePlatform platform) {
  return platform == UpdatePlatform::MacOS ? "quor-latest.pkg" : "quor-latest.deb";
}

std::string manual_install_copy_path(std::string_view home, UpdatePlatform platform) {
  std::string path(home);
  // A missing trailing slash is added, so "/home/a" and "/home/a/" both give
  // "/home/a/Downloads/quor-latest.deb".
  if (path.empty() || path.back() != '/') path += '/';
  return path + "Downloads/" + update_package_name(platform);
}

std::vector<std::string> package_install_command(std::string_view install_program, std::string_view package_path,
                                                 const Appcast& release) {
  // The order after the program is the install program's argument order: argv[1] is the package,
  // then version, url, sha256 and signature, which is how install_step_main reads them.
  return {std::string(install_program), std::string(package_path), release.version, release.url, release.sha256,
          release.signature};
}

std::vector<std::string> open_with_default_application_argv(std::string_view path) {
  return {"xdg-open", std::string(path)};
}

std::vector<std::string> restart_argv() { return {"systemctl", "reboot"}; }

std::vector<std::string> gatekeeper_assess_argv(std::string_view package_path) {
  return {"/usr/sbin/spctl", "-a", "-t", "install", std::string(package_path)};
}

std::vector<std::string> clear_quarantine_argv(std::string_view package_path) {
  return {"/usr/bin/xattr", "-d", "com.apple.quarantine", std::string(package_path)};
}

std::string installer_applescript(std::string_view package_path) {
  // The path is single-quoted for the shell before it is embedded, so a space or shell character
  // in it stays part of one argument.
  return admin_shell_script("/usr/sbin/installer -pkg " + shell_single_quoted(package_path) + " -target /");
}

std::string restart_applescript() { return "tell application \"System Events\" to restart"; }

}  // namespace quor
