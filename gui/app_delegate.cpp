/*
 * Drives the app's launch in two background steps. First it starts the gateway off the main
 * thread. Back on the main queue it sets up the status bar, agents, window and web view, then
 * waits for the gateway's health and either loads the dashboard or shows an error page. Work is
 * tracked in launchWork_ so endLaunch can wait for it. Callbacks reach the delegate only through
 * weak copies of self_, and do nothing once it is gone or quitting_ is set. Most user actions
 * forward to optional parts and do nothing when a part was not made.
 */
#include "gui/app_delegate.h"

#include "base/paths.h"
#include "desktop/web_event.h"
#include "gui/dashboard_page.h"
#include "gui/error_page.h"
#include "gui/gui_log.h"
#include "gui/web_data_folders.h"

namespace quor {

namespace {

// Load timeout passed to load_uri for the dashboard page.
constexpr std::chrono::seconds kDashboardTimeout{60};
// How long waitForHealthy may wait, and only when this launch started the gateway.
constexpr double kLaunchWaitSeconds = 15;

}  // namespace

// self_ holds a pointer to this delegate; queued and background callbacks keep weak copies, so
// after destruction their lock() fails and they skip the call.
AppDelegate::AppDelegate(AppEnvironment env, AppParts parts)
    : env_(std::move(env)),
      parts_(std::move(parts)),
      gateway_(std::make_shared<GatewayManager>(env_.http, env_.gatewayPaths)),
      securitySettings_(env_.settings),
      self_(std::make_shared<AppDelegate*>(this)) {}

// Waits for tracked launch work before members such as gateway_ and launchWork_ are destroyed.
AppDelegate::~AppDelegate() { endLaunch(); }

void AppDelegate::runLaunchWork(std::function<void()> work) {
  // track wraps the work so that endLaunch's wait_until_done also waits for it.
  env_.toolkit.runInBackground(launchWork_.track(std::move(work)));
}

void AppDelegate::endLaunch() {
  // Set before waiting so that continuations already posted to the main queue return without
  // acting.
  quitting_ = true;
  gateway_->cancelLaunch();
  launchWork_.wait_until_done();
}

void AppDelegate::applicationDidFinishLaunching() {
  env_.toolkit.buildMainMenu();
  // Made now, though shown only at its step, so that a quit before then can
  // still tell whether the gateway's service file exists.
  if (parts_.statusBar) statusBar_ = parts_.statusBar(*this);
  std::weak_ptr<AppDelegate*> weak = self_;
  std::shared_ptr<GatewayManager> gateway = gateway_;
  MainQueue& queue = env_.mainQueue;
  // The gateway is held by shared_ptr so the work stays valid on its own; only the result crosses
  // back, posted to the main queue.
  runLaunchWork([weak, gateway, &queue] {
    bool started = gateway->start();
    queue.post([weak, started] {
      if (auto self = weak.lock()) (*self)->continueLaunch(started);
    });
  });
}

void AppDelegate::continueLaunch(bool gatewayStarted) {
  // A quit during the first step leaves the window and parts unbuilt.
  if (quitting_) return;
  if (statusBar_) statusBar_->setup();
  if (parts_.launchAgents) launchAgents_ = parts_.launchAgents(*this);
  if (launchAgents_) launchAgents_->retireLegacyTray();
  // Installs the gateway's launch agent only when it is not already there.
  if (statusBar_ && !statusBar_->launchAgentInstalled()) statusBar_->installLaunchAgent();
  if (launchAgents_) launchAgents_->installAppLoginAgent();

  WebViewOptions options;
  options.message_handler = "quor";
  options.allowed_origin = gateway_->baseURL();
  options.own_account_port = GatewayManager::port;
  options.developer_tools = env_.webDevtools;
  options.webgl = true;
  options.data_folders = privateWebDataFolders(env_.webData);
  options.background = std::to_array(kMainWindowColour);
  env_.toolkit.createWindow(mainWindowFrame(env_.toolkit.mainScreenVisibleFrame()));
  env_.toolkit.setApplicationIcon(path_join(env_.appDir, "share/AppIcon.png"));
  webView_ = &env_.toolkit.createWebView(options);
  std::weak_ptr<AppDelegate*> weak = self_;
  webView_->set_message_handler([weak](const WebMessage& message) {
    if (auto self = weak.lock()) (*self)->userContentController(message);
  });
  env_.toolkit.presentWindow();

  if (parts_.lockManager) lockManager_ = parts_.lockManager(*this);
  if (parts_.twoFactor) twoFactor_ = parts_.twoFactor(*this);
  // The app starts locked and asks for authentication before anything else is shown.
  if (lockManager_) {
    lockManager_->lockNow();
    lockManager_->requireAuth();
  }
  if (parts_.updater) updater_ = parts_.updater(*this);
  if (updater_) updater_->start();
  if (parts_.uninstaller) uninstaller_ = parts_.uninstaller(*this);

  std::shared_ptr<GatewayManager> gateway = gateway_;
  MainQueue& queue = env_.mainQueue;
  runLaunchWork([weak, gateway, gatewayStarted, &queue] {
    // If this launch started the gateway, wait for health; otherwise just check it is running.
    // When not up, a port held by another account gets its own message; the other failures get
    // failed-to-start if we started it, else not-found.
    bool up = gatewayStarted ? gateway->waitForHealthy(kLaunchWaitSeconds) : gateway->isRunning();
    bool held = !up && gateway->portHeldByAnotherAccount();
    queue.post([weak, up, held, gatewayStarted] {
      auto self = weak.lock();
      if (!self || (*self)->quitting_) return;
      if (up) {
        (*self)->installAndLoadDashboard();
      } else if (held) {
        (*self)->showError(kGatewayPortHeldMessage);
      } else {
        (*self)->showError(gatewayStarted ? kGatewayFailedToStartMessage : kGatewayNotFoundMessage);
      }
    });
  });
}

void AppDelegate::showWindow() { env_.toolkit.presentWindow(); }

void AppDelegate::hideToBackground() {
  env_.toolkit.orderOutWindow();
  gui_log("Running in background. Checkmark visible in menu bar.");
}

bool AppDelegate::gatewayServiceInstalled() { return statusBar_ && statusBar_->launchAgentInstalled(); }

void AppDelegate::quitApp() {
  endLaunch();
  // With a service installed the gateway keeps running after the app quits; with no status bar it
  // counts as not installed and is stopped.
  if (!gatewayServiceInstalled()) gateway_->stop();
  env_.toolkit.terminate();
}

void AppDelegate::applicationWillTerminate() {
  endLaunch();
  if (statusBar_) statusBar_->teardown();
  if (!gatewayServiceInstalled()) gateway_->stop();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows) showWindow();
  return true;
}

bool AppDelegate::windowShouldClose() {
  hideToBackground();
  // Closing the window only hides it; the app keeps running.
  return false;
}

void AppDelegate::installAndLoadDashboard() {
  installDashboardPage(dashboardPageResource(env_.appDir), dashboardPageTarget(env_.home));
  if (webView_) webView_->load_uri(gateway_->dashboardURL(), kDashboardTimeout);
  gui_log("Loading dashboard from " + gateway_->dashboardURL());
}

void AppDelegate::reloadDashboard() {
  if (webView_) webView_->reload();
}

void AppDelegate::showError(std::string_view message) {
  if (webView_) webView_->load_html(errorPageHtml(message));
}

void AppDelegate::userContentController(const WebMessage& message) {
  handleWebMessage(message, gateway_->baseURL(), *this, securitySettings_);
}

void AppDelegate::sendEvent(std::string_view event, const Json& data) {
  auto script = eventScript(event, data);
  // When eventScript yields no script, no event is sent.
  if (!script) return;
  std::weak_ptr<AppDelegate*> weak = self_;
  // Runs later on the main queue, and only if the delegate and its web view still exist.
  env_.mainQueue.post([weak, script = std::move(*script)] {
    auto self = weak.lock();
    if (self && (*self)->webView_) (*self)->webView_->evaluate_javascript(script);
  });
}

void AppDelegate::sendSecuritySettings() {
  bool enrolled = twoFactor_ && twoFactor_->totpEnrolled();
  sendEvent("securitySettings", securitySettingsDetail(securitySettings_, enrolled));
}

void AppDelegate::openURL(const std::string& url) {
  if (env_.openURL) env_.openURL(url);
}

void AppDelegate::confirmAndUninstall() {
  if (uninstaller_) uninstaller_->confirmAndUninstall();
}

void AppDelegate::installVerifiedUpdate() {
  if (updater_) updater_->installVerifiedUpdate();
}

void AppDelegate::checkForUpdate(bool userInitiated, bool prompt) {
  if (updater_) updater_->checkNow(userInitiated, prompt);
}

void AppDelegate::handleHighSecurityToggle(bool enabled) {
  if (twoFactor_) {
    twoFactor_->handleHighSecurityToggle(enabled);
  } else {
    // Nothing can change without the second factor's part; the page still
    // learns the stored state.
    sendSecuritySettings();
  }
}

void AppDelegate::lockNow() {
  if (lockManager_) lockManager_->lockNow();
}

void AppDelegate::resetIdleTimer() {
  if (lockManager_) lockManager_->resetIdleTimer();
}

// False when there is no lock manager.
bool AppDelegate::isLocked() const { return lockManager_ && lockManager_->isLocked(); }

}  // namespace quor
