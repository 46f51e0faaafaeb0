#include "desktop/uninstall.h"

#include "base/paths.h"
#include "desktop/applescript.h"

namespace quor {

std::string uninstaller_missing_informative(std::string_view support_email) {
  std::string text = "The uninstall script is missing from the app. Please contact ";
  text += support_email;
  text += '.';
  return text;
}

std::string uninstall_script_path(std::string_view app_dir) { return path_append(app_dir, "share/uninstall.sh"); }

std::vector<std::string> uninstall_command(const std::string& script_path) {
  return {"/bin/bash", script_path, "--reboot"};
}

std::string uninstall_applescript(std::string_view script_path) {
  return admin_shell_script("/bin/bash " + shell_single_quoted(script_path) + " --reboot");
}

}  // namespace quor
