#pragma once
// The dashboard's "uninstall": the confirmation, then the application
// folder's uninstall script run as the administrator with "--reboot" on a
// worker. Neither thread waits for the prompt or the script, and nothing of
// the script's output or status is read. The worker owns what it uses, so a
// quit meanwhile neither waits for it nor ends the uninstall the user chose.
#include <memory>
#include <string>

#include "desktop/alerts.h"
#include "desktop/privileged_runner.h"
#include "gui/app_parts.h"

namespace quor {

class Uninstaller final : public UninstallControl {
 public:
  // `alerts` outlives this object; the runner is shared with the workers.
  Uninstaller(Alerts& alerts, std::shared_ptr<PrivilegedRunner> runner, std::string app_dir,
              std::string support_email)
      : alerts_(alerts),
        runner_(std::move(runner)),
        app_dir_(std::move(app_dir)),
        support_email_(std::move(support_email)) {}

  // Main loop only.
  void confirmAndUninstall() override;

 private:
  Alerts& alerts_;
  std::shared_ptr<PrivilegedRunner> runner_;
  std::string app_dir_;
  std::string support_email_;
};

}  // namespace quor
