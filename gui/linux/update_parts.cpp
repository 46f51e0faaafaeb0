/*
 * Builds the Linux updater. LinuxUpdateService assembles an UpdateService from the delegate's
 * queue, HTTP client, alerts, background runner, settings and event sender, along with a pkexec
 * runner and a launcher for processes it does not wait on. Downloads go under the user's cache
 * folder, and the installer is looked up in the app folder. add_update_parts registers a factory
 * that builds a new service on each call.
 */
#include "gui/linux/update_parts.h"

#include <glib.h>

#include <memory>
#include <string>

#include "base/paths.h"
#include "desktop/build_settings.h"
#include "desktop/detached_process.h"
#include "desktop/linux/pkexec_runner.h"
#include "gui/app_delegate.h"
#include "gui/gui_log.h"
#include "gui/update_service.h"

namespace quor {

namespace {

// The service with the runner it uses; the service goes first and waits for
// its workers, so none of them outlives the runner.
class LinuxUpdateService final : public UpdateControl {
 public:
  // runner_ is declared before service_, so it is constructed before service_ takes a reference to
  // it.
  LinuxUpdateService(AppDelegate& app, UpdateServer server)
      : service_(UpdateServiceParts{
            UpdateContext{app.mainQueue(), app.http(), app.alerts(),
                          [&app](std::function<void()> work) { app.toolkit().runInBackground(std::move(work)); },
                          [](std::string_view line) { gui_log(line); }, {}},
            std::move(server),
            UpdatePlaces{app.environment().home, g_get_user_cache_dir(),
                         path_join(app.environment().appDir, kUpdateInstallProgram)},
            std::string(build_settings::version),
            app.securitySettings(),
            [&app](std::string_view event, const Json& detail) { app.sendEvent(event, detail); },
            runner_,
            [](const std::vector<std::string>& argv) {
              // A launch failure is only logged; the service gets no result back.
              if (auto started = start_unwaited(argv); !started) gui_log(started.error().message());
            },
        }) {}

  void start() override { service_.start(); }
  void checkNow(bool userInitiated, bool prompt) override { service_.checkNow(userInitiated, prompt); }
  void installVerifiedUpdate() override { service_.installVerifiedUpdate(); }

 private:
  PkexecRunner runner_;
  UpdateService service_;
};

}  // namespace

UpdateServer shippedUpdateServer() {
  return {std::string(build_settings::update_server_host), std::string(build_settings::appcast_public_key),
          std::string(build_settings::update_ca_file)};
}

void add_update_parts(AppParts& parts, UpdateServer server) {
  // The lambda is not mutable, so each call copies `server` into a new service.
  parts.updater = [server = std::move(server)](AppDelegate& app) -> std::unique_ptr<UpdateControl> {
    return std::make_unique<LinuxUpdateService>(app, server);
  };
}

}  // namespace quor
