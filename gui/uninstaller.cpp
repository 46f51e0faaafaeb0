#include "gui/uninstaller.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "desktop/uninstall.h"

namespace quor {

void Uninstaller::confirmAndUninstall() {
  Alert confirm;
  confirm.style = AlertStyle::Critical;
  confirm.message = std::string(kUninstallConfirmMessage);
  confirm.informative_text = std::string(kUninstallConfirmInformative);
  confirm.buttons = {std::string(kUninstallConfirmButton), std::string(kUninstallCancelButton)};
  if (alerts_.run(confirm).button != 0) return;

  std::string script = uninstall_script_path(app_dir_);
  struct stat st{};
  if (::stat(script.c_str(), &st) != 0) {
    Alert missing;
    missing.message = std::string(kUninstallerMissingMessage);
    missing.informative_text = uninstaller_missing_informative(support_email_);
    alerts_.run(missing);
    return;
  }
  try {
    // Never cancelled: the prompt stays the user's to answer after a quit.
    std::thread([runner = runner_, command = uninstall_command(script)] {
      (void)runner->run(command, CancelFlag{});
    }).detach();
  } catch (const std::system_error&) {
    // Like a script that could not be started: nothing to show.
  }
}

}  // namespace quor
