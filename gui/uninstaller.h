#pragma once
// The dashboard's "uninstall": the confirmation, then the application
// folder's uninstall script run as the administrator with "--reboot" on a
// worker. Neither thread waits for the prompt or the script, and nothing of
// the script's output or status is read.
#include <string>

#include "desktop/alerts.h"
#include "desktop/privileged_runner.h"
#include "gui/app_parts.h"

namespace quor {

class Uninstaller final : public UninstallControl {
 public:
  // `alerts` and `runner` outlive this object and every script it starts.
  Uninstaller(Alerts& alerts, PrivilegedRunner& runner, std::string app_dir, std::string support_email)
      : alerts_(alerts), runner_(runner), app_dir_(std::move(app_dir)), support_email_(std::move(support_email)) {}

  // Main loop only.
  void confirmAndUninstall() override;

 private:
  Alerts& alerts_;
  PrivilegedRunner& runner_;
  std::string app_dir_;
  std::string support_email_;
};

}  // namespace quor
