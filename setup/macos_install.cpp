/*
 * Builds the administrator AppleScript that installs the front end.
 */
#include "setup/macos_install.h"

#include "base/paths.h"
#include "desktop/applescript.h"

namespace quor {

std::string install_front_end_applescript(std::string_view source, std::string_view destination) {
  // For "/usr/local/bin/quor" the leaf is "quor" and the temporary file is
  // "/usr/local/bin/.quor.install-tmp"; with no slash, rfind yields npos, npos + 1 wraps to 0 and
  // the whole destination is the leaf.
  std::string leaf(destination.substr(destination.rfind('/') + 1));
  std::string temporary = path_append(parent_path(destination), "." + leaf + ".install-tmp");
  std::string t = shell_single_quoted(temporary);
  std::string command = "rm -f " + t + " && cp " + shell_single_quoted(source) + " " + t + " && chmod 755 " + t +
                        " && mv -f " + t + " " + shell_single_quoted(destination);
  return admin_shell_script(command);
}

}  // namespace quor
