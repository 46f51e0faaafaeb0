/*
 * Registers the status-bar factory and the login-entries factory on AppParts. Both get one
 * LaunchAgents, which agentsFor builds lazily from the delegate's environment and gateway. The
 * status-bar factory wraps the delegate's calls into StatusBarHooks and gives StatusBarManager a
 * maker for the StatusNotifierItem and a drawer for its icon. LoginEntries only forwards
 * LaunchAgentControl calls to the shared LaunchAgents.
 */
#include "gui/linux/status_bar_parts.h"

#include <memory>

#include "desktop/linux/sni_status_icon.h"
#include "gui/app_delegate.h"
#include "gui/gui_log.h"
#include "gui/launch_agents.h"
#include "gui/linux/status_bar_icon.h"
#include "gui/status_bar_manager.h"

namespace quor {

namespace {

class LoginEntries final : public LaunchAgentControl {
 public:
  explicit LoginEntries(std::shared_ptr<LaunchAgents> agents) : agents_(std::move(agents)) {}
  void retireLegacyTray() override { agents_->retireLegacyTray(); }
  void installAppLoginAgent() override { agents_->installAppLoginAgent(); }

 private:
  // Shared ownership keeps the LaunchAgents alive while either a LoginEntries or a status-bar
  // manager holds it.
  std::shared_ptr<LaunchAgents> agents_;
};

// Creation failure is logged and gives nullptr instead of propagating the error.
std::unique_ptr<StatusIcon> makeStatusItem(StatusIconSpec spec, MenuEventChannel& events) {
  auto item = SniStatusIcon::create(std::move(spec), events);
  if (!item) {
    gui_log("No status-bar item: " + item.error().message());
    return nullptr;
  }
  return std::move(*item);
}

}  // namespace

void add_status_bar_parts(AppParts& parts, std::string systemctl) {
  // Made by whichever factory runs first, from the delegate's settings.
  auto shared = std::make_shared<std::shared_ptr<LaunchAgents>>();
  auto agentsFor = [shared, systemctl = std::move(systemctl)](AppDelegate& app) {
    // Only the first call builds; later calls return the same object whatever delegate they are
    // given.
    if (!*shared) {
      const AppEnvironment& env = app.environment();
      // The GatewayHooks capture gateway by reference, so the delegate's gateway must outlive the
      // LaunchAgents.
      GatewayManager& gateway = app.gateway();
      *shared = std::make_shared<LaunchAgents>(
          linuxLaunchAgentForms(env.home, env.appDir, systemctl),
          GatewayHooks{[&gateway] { return gateway.quorBinaryPath(); }, [&gateway] { gateway.stop(); }});
    }
    return *shared;
  };
  parts.statusBar = [agentsFor](AppDelegate& app) -> std::unique_ptr<StatusBarControl> {
    GatewayManager& gateway = app.gateway();
    StatusBarHooks hooks{app.mainQueue(),
                         [&app](std::function<void()> work) { app.toolkit().runInBackground(std::move(work)); },
                         [&gateway] { return gateway.isRunning(); },
                         [&app] { app.showWindow(); },
                         [&app] { app.quitApp(); }};
    return std::make_unique<StatusBarManager>(hooks, agentsFor(app), makeStatusItem,
                                              [](const StatusColor& color) { return drawStatusIcon(color); });
  };
  parts.launchAgents = [agentsFor](AppDelegate& app) -> std::unique_ptr<LaunchAgentControl> {
    return std::make_unique<LoginEntries>(agentsFor(app));
  };
}

}  // namespace quor
