#pragma once
// The application delegate of quor-gui: the launch sequence, the window's
// visible and background states, quitting with the gateway rule, the
// dashboard and error page, and the web message bridge. The toolkit's part
// comes in through GuiToolkit, the later parts through AppParts.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/alerts.h"
#include "desktop/http_client.h"
#include "desktop/main_queue.h"
#include "desktop/running_work.h"
#include "desktop/settings_store.h"
#include "desktop/web_view.h"
#include "gui/app_parts.h"
#include "gui/gateway_manager.h"
#include "gui/main_window_layout.h"
#include "gui/security_settings.h"
#include "gui/web_bridge.h"

namespace quor {

// What the delegate asks of the toolkit. Main loop only.
class GuiToolkit {
 public:
  virtual ~GuiToolkit() = default;
  virtual void buildMainMenu() = 0;
  // The work area of the main monitor; none without a monitor.
  virtual std::optional<ScreenRect> mainScreenVisibleFrame() = 0;
  // The one main window with its title, minimum size and colour, not shown yet.
  virtual void createWindow(const ScreenRect& contentRect) = 0;
  // Leaves the icon as it is when the file is missing or unreadable.
  virtual void setApplicationIcon(const std::string& path) = 0;
  // The web view filling the window, resizing with it.
  virtual WebView& createWebView(const WebViewOptions& options) = 0;
  // Front, focused and activated.
  virtual void presentWindow() = 0;
  virtual void orderOutWindow() = 0;
  virtual bool windowVisible() const = 0;
  // Asks the application to end; applicationWillTerminate() follows.
  virtual void terminate() = 0;
  // Runs `work` on a worker thread.
  virtual void runInBackground(std::function<void()> work) = 0;
};

struct AppEnvironment {
  MainQueue& mainQueue;
  HttpClient& http;
  SettingsStore& settings;
  Alerts& alerts;
  GuiToolkit& toolkit;
  // Opens an http or https address in the user's browser.
  std::function<void(const std::string& url)> openURL;
  GatewayPaths gatewayPaths;
  std::string appDir;  // the application folder, resources in share/
  std::string home;
  bool webDevtools = false;
  // Made private at the window's creation (see web_data_folders.h).
  WebDataFolders webData;
};

class AppDelegate final : public WebBridgeTarget {
 public:
  AppDelegate(AppEnvironment env, AppParts parts);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence; the gateway start and the waits run on workers and
  // the sequence goes on on the main loop.
  void applicationDidFinishLaunching();
  // Visible state: the window in front.
  void showWindow();
  // Background state: the window ordered out, the program keeps running.
  void hideToBackground() override;
  // Ends the launch (see endLaunch()), stops our gateway child unless its
  // service file exists, then ends.
  void quitApp();
  void applicationWillTerminate();
  // A second launch while running: shows the window when none is visible.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // The close button and "Close Window" only hide the window.
  bool windowShouldClose();
  static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

  void installAndLoadDashboard();
  void reloadDashboard();
  void showError(std::string_view message);

  // The page's "quor" messages.
  void userContentController(const WebMessage& message);
  // Dispatches a DOM event on the page's window; any thread, delivered on the
  // main loop in the order sent, dropped when the web view is gone.
  void sendEvent(std::string_view event, const Json& data);
  void sendSecuritySettings() override;

  // Actions of the bridge, handed to the parts that exist.
  void openURL(const std::string& url) override;
  void confirmAndUninstall() override;
  void installVerifiedUpdate() override;
  void checkForUpdate(bool userInitiated, bool prompt) override;
  void handleHighSecurityToggle(bool enabled) override;
  void lockNow() override;
  void resetIdleTimer() override;
  bool isLocked() const override;

  GatewayManager& gateway() { return *gateway_; }
  SecuritySettings& securitySettings() { return securitySettings_; }
  MainQueue& mainQueue() { return env_.mainQueue; }
  HttpClient& http() { return env_.http; }
  Alerts& alerts() { return env_.alerts; }
  GuiToolkit& toolkit() { return env_.toolkit; }
  const AppEnvironment& environment() const { return env_; }
  // Null until the launch sequence made them.
  WebView* webView() { return webView_; }
  StatusBarControl* statusBar() { return statusBar_.get(); }
  LockControl* lockManager() { return lockManager_.get(); }
  UpdateControl* updater() { return updater_.get(); }

 private:
  void continueLaunch(bool gatewayStarted);
  // Hands launch work to a worker; it counts until it is done.
  void runLaunchWork(std::function<void()> work);
  // A quit at any step of the launch: no gateway child starts any more, the
  // launch's later steps are dropped, and its workers are waited for (each is
  // at most one `which` run and one bounded probe away from done), so a child
  // started meanwhile is in place for stop() and no worker outlives the
  // program's objects.
  void endLaunch();
  bool gatewayServiceInstalled();

  AppEnvironment env_;
  AppParts parts_;
  std::shared_ptr<GatewayManager> gateway_;  // shared with the workers
  SecuritySettings securitySettings_;
  WebView* webView_ = nullptr;
  std::unique_ptr<StatusBarControl> statusBar_;
  std::unique_ptr<LaunchAgentControl> launchAgents_;
  std::unique_ptr<LockControl> lockManager_;
  std::unique_ptr<TwoFactorControl> twoFactor_;
  std::unique_ptr<UpdateControl> updater_;
  std::unique_ptr<UninstallControl> uninstaller_;
  bool quitting_ = false;
  RunningWork launchWork_;
  // Work handed to workers and the main queue holds this weakly.
  std::shared_ptr<AppDelegate*> self_;
};

}  // namespace quor
