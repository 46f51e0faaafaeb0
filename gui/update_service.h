#pragma once
// The updater of quor-gui as the application delegate sees it: the checker
// and the installer, with the settings and the page's events they use.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cancel_flag.h"
#include "desktop/privileged_runner.h"
#include "desktop/running_work.h"
#include "gui/app_parts.h"
#include "gui/security_settings.h"
#include "gui/update_checker.h"
#include "gui/update_installer.h"

namespace quor {

struct UpdateServiceParts {
  UpdateContext context;
  UpdateServer server;
  UpdatePlaces places;
  std::string currentVersion;
  SecuritySettings& settings;
  // The delegate's sendEvent.
  std::function<void(std::string_view event, const Json& detail)> sendEvent;
  PrivilegedRunner& privileged;
  // Starts a program without waiting for it (the opener of the package, the restart).
  std::function<void(const std::vector<std::string>&)> launch;
};

class UpdateService final : public UpdateControl, private UpdateCheckerDelegate {
 public:
  explicit UpdateService(UpdateServiceParts parts);
  // Cancels what its workers still do (a request, the administrator's
  // prompt) and waits for them, so none outlives what it uses.
  ~UpdateService() override;
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  void start() override { checker_.start(); }
  void checkNow(bool userInitiated, bool prompt) override { checker_.checkNow(userInitiated, prompt); }
  void installVerifiedUpdate() override { checker_.installVerifiedUpdate(); }

 private:
  bool autoUpdateEnabled() override { return settings_.autoUpdateEnabled(); }
  std::string autoUpdateMode() override { return settings_.autoUpdateMode(); }
  void sendEvent(std::string_view event, const Json& detail) override { sendEvent_(event, detail); }
  void downloadAndInstallUpdate(const Appcast& release) override { installer_.downloadAndInstallUpdate(release); }

  // The context with this service's cancel flag and its workers counted.
  UpdateContext ownContext(UpdateContext context);

  CancelFlag cancel_;
  RunningWork work_;
  SecuritySettings& settings_;
  std::function<void(std::string_view, const Json&)> sendEvent_;
  UpdateInstaller installer_;
  UpdateChecker checker_;  // after the installer, so it goes first
};

}  // namespace quor
