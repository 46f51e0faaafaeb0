#include "gui/app_delegate.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "gui/tests/gui_test_support.h"
#include "gui/tests/lock_fakes.h"
#include "gui/tests/update_test_doubles.h"

namespace quor {
namespace {

using Journal = std::vector<std::string>;

class RecordingWebView final : public WebView {
 public:
  explicit RecordingWebView(Journal& journal) : journal_(journal) {}
  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  void load_uri(const std::string& uri, std::chrono::seconds timeout) override {
    journal_.push_back("load_uri " + uri + " " + std::to_string(timeout.count()));
  }
  void load_html(const std::string& html) override {
    html_ = html;
    journal_.push_back("load_html");
  }
  void reload() override { journal_.push_back("reload"); }
  void evaluate_javascript(const std::string& script) override { scripts.push_back(script); }
  std::string uri() const override { return ""; }
  void set_input_enabled(bool) override {}

  void deliver(const WebMessage& message) { handler_(message); }
  const std::string& html() const { return html_; }
  std::vector<std::string> scripts;

 private:
  Journal& journal_;
  MessageHandler handler_;
  std::string html_;
};

// Runs background work at once, on the calling thread.
class RecordingToolkit final : public GuiToolkit {
 public:
  explicit RecordingToolkit(Journal& journal) : view(journal), journal_(journal) {}
  void buildMainMenu() override { journal_.push_back("buildMainMenu"); }
  std::optional<ScreenRect> mainScreenVisibleFrame() override { return ScreenRect{0, 0, 1280, 800}; }
  void createWindow(const ScreenRect& r) override {
    journal_.push_back("createWindow " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
                       std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)));
  }
  void setApplicationIcon(const std::string& path) override { journal_.push_back("setApplicationIcon " + path); }
  WebView& createWebView(const WebViewOptions& o) override {
    journal_.push_back("createWebView " + o.message_handler + " " + o.allowed_origin +
                       (o.developer_tools ? " devtools" : "") + (o.webgl ? " webgl" : ""));
    return view;
  }
  void presentWindow() override {
    visible = true;
    journal_.push_back("presentWindow");
  }
  void orderOutWindow() override {
    visible = false;
    journal_.push_back("orderOutWindow");
  }
  bool windowVisible() const override { return visible; }
  void terminate() override { journal_.push_back("terminate"); }
  void runInBackground(std::function<void()> work) override { work(); }

  RecordingWebView view;
  bool visible = false;

 private:
  Journal& journal_;
};

struct RecordingStatusBar final : StatusBarControl {
  RecordingStatusBar(Journal& j, bool& i) : journal(j), installed(i) {}
  void setup() override { journal.push_back("statusBar.setup"); }
  void teardown() override { journal.push_back("statusBar.teardown"); }
  bool launchAgentInstalled() override { return installed; }
  void installLaunchAgent() override { journal.push_back("statusBar.installLaunchAgent"); }
  Journal& journal;
  bool& installed;
};

struct RecordingLaunchAgents final : LaunchAgentControl {
  explicit RecordingLaunchAgents(Journal& j) : journal(j) {}
  void retireLegacyTray() override { journal.push_back("retireLegacyTray"); }
  void installAppLoginAgent() override { journal.push_back("installAppLoginAgent"); }
  Journal& journal;
};

struct RecordingLock final : LockControl {
  explicit RecordingLock(Journal& j) : journal(j) {}
  void lockNow() override {
    locked = true;
    journal.push_back("lockNow");
  }
  void requireAuth() override { journal.push_back("requireAuth"); }
  void resetIdleTimer() override { journal.push_back("resetIdleTimer"); }
  bool isLocked() const override { return locked; }
  Journal& journal;
  bool locked = false;
};

struct RecordingUpdater final : UpdateControl {
  explicit RecordingUpdater(Journal& j) : journal(j) {}
  void start() override { journal.push_back("updater.start"); }
  void checkNow(bool, bool) override {}
  void installVerifiedUpdate() override {}
  Journal& journal;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  AppDelegate& delegate(bool withParts) {
    AppParts parts;
    if (withParts) {
      parts.statusBar = [this](AppDelegate&) { return std::make_unique<RecordingStatusBar>(journal, serviceInstalled); };
      parts.launchAgents = [this](AppDelegate&) { return std::make_unique<RecordingLaunchAgents>(journal); };
      parts.lockManager = [this](AppDelegate& app) {
        // The window and its web view exist when the lock is made.
        journal.push_back(std::string("make lock, web view ") + (app.webView() ? "present" : "missing"));
        return std::make_unique<RecordingLock>(journal);
      };
      parts.updater = [this](AppDelegate&) { return std::make_unique<RecordingUpdater>(journal); };
    }
    GatewayPaths paths;
    paths.executableDir = bin.path();
    paths.whichProgram = bin / "no-which";
    paths.logFile = bin / "gateway.log";
    app_ = std::make_unique<AppDelegate>(AppEnvironment{queue, http, s.store, alerts, toolkit, nullptr, paths,
                                                        "/opt/quor-test", s.home.path(), false},
                                         std::move(parts));
    return *app_;
  }
  // A `quor` that waits to be stopped, so start() launches a child.
  void provideFrontEnd() {
    std::ofstream(bin / "quor") << "#!/bin/sh\nexec sleep 60\n";
    ::chmod((bin / "quor").c_str(), 0755);
  }

  Journal journal;
  bool serviceInstalled = false;
  testing::SettingsInTempHome s;
  testing::TempDir bin;
  testing::ManualMainQueue queue;
  testing::ScriptedHttpClient http;  // every probe fails unless scripted
  testing::RecordingAlerts alerts;
  RecordingToolkit toolkit{journal};
  testing::CapturedGuiLog log;
  std::unique_ptr<AppDelegate> app_;
};

TEST_F(AppDelegateTest, TheLaunchSequenceCallsEveryPartInOrder) {
  AppDelegate& app = delegate(true);
  app.applicationDidFinishLaunching();
  queue.run_posted();
  EXPECT_EQ(journal, (Journal{
                         "buildMainMenu",
                         "statusBar.setup",
                         "retireLegacyTray",
                         "statusBar.installLaunchAgent",
                         "installAppLoginAgent",
                         "createWindow 96,60 1088x680",
                         "setApplicationIcon /opt/quor-test/share/AppIcon.png",
                         "createWebView quor http://127.0.0.1:18400 webgl",
                         "presentWindow",
                         "make lock, web view present",
                         "lockNow",
                         "requireAuth",
                         "updater.start",
                         // No front end and no gateway: the error page.
                         "load_html",
                     }));
  EXPECT_NE(toolkit.view.html().find("Could not find quor binary. Ensure quor is installed in the app bundle."),
            std::string::npos);
}

TEST_F(AppDelegateTest, WithoutThePartsTheLaunchGoesOnAndTheDashboardLoads) {
  AppDelegate& app = delegate(false);
  http.answer(200, "");  // the probe after the failed start
  app.applicationDidFinishLaunching();
  queue.run_posted();
  EXPECT_EQ(journal, (Journal{"buildMainMenu", "createWindow 96,60 1088x680",
                              "setApplicationIcon /opt/quor-test/share/AppIcon.png",
                              "createWebView quor http://127.0.0.1:18400 webgl", "presentWindow",
                              "load_uri http://127.0.0.1:18400/app 60"}));
  EXPECT_FALSE(app.isLocked());
  // The bridge's calls into missing parts do nothing.
  app.lockNow();
  app.checkForUpdate(true, true);
  app.confirmAndUninstall();
  app.installVerifiedUpdate();
}

TEST_F(AppDelegateTest, QuittingStopsOurGatewayChildOnlyWithoutItsServiceFile) {
  for (bool installed : {false, true}) {
    journal.clear();
    serviceInstalled = installed;
    provideFrontEnd();
    http.fail_with(Error("refused"));  // not running, so a child is started
    http.answer(200, "");              // and then it answers
    AppDelegate& app = delegate(true);
    app.applicationDidFinishLaunching();
    queue.run_posted();
    auto child = app.gateway().childPid();
    ASSERT_TRUE(child);
    app.quitApp();
    app.applicationWillTerminate();
    EXPECT_EQ(journal.back(), "statusBar.teardown");
    EXPECT_EQ(journal[journal.size() - 2], "terminate");
    EXPECT_EQ(app.gateway().childPid().has_value(), installed) << installed;
    if (installed) ::kill(*child, SIGTERM);
  }
}

TEST_F(AppDelegateTest, HidingReopeningAndClosing) {
  AppDelegate& app = delegate(false);
  app.applicationDidFinishLaunching();
  queue.run_posted();
  journal.clear();
  EXPECT_FALSE(app.windowShouldClose());
  EXPECT_FALSE(toolkit.visible);
  EXPECT_EQ(log.lines().back(), "[quor-gui] Running in background. Checkmark visible in menu bar.");
  EXPECT_TRUE(app.applicationShouldHandleReopen(false));
  EXPECT_TRUE(toolkit.visible);
  EXPECT_TRUE(app.applicationShouldHandleReopen(true));
  EXPECT_EQ(journal, (Journal{"orderOutWindow", "presentWindow"}));
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, EventsGoThroughTheMainQueueInOrder) {
  AppDelegate& app = delegate(true);
  app.sendEvent("early", JsonObject{});  // no web view yet: dropped
  queue.run_posted();
  app.applicationDidFinishLaunching();
  queue.run_posted();
  app.sendEvent("first", JsonObject{{"n", 1}});
  app.sendSecuritySettings();
  EXPECT_TRUE(toolkit.view.scripts.empty());
  queue.run_posted();
  EXPECT_EQ(toolkit.view.scripts,
            (std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent('first', {detail: {\"n\":1}}))",
                "window.dispatchEvent(new CustomEvent('securitySettings', {detail: "
                "{\"idleTimeoutMinutes\":5,\"highSecurityTOTP\":false,\"totpEnrolled\":false,"
                "\"autoUpdateEnabled\":true,\"autoUpdateMode\":\"notify\"}}))"}));

  // Messages from the page reach the bridge; the lock from launch holds all
  // but four actions back.
  WebMessage message;
  message.page_uri = "http://127.0.0.1:18400/app";
  message.body = JsonObject{{"action", "setIdleTimeout"}, {"minutes", 10}};
  toolkit.view.deliver(message);
  EXPECT_EQ(app.securitySettings().idleTimeoutMinutes(), 5);
  message.body = JsonObject{{"action", "getSecuritySettings"}};
  toolkit.view.deliver(message);
  queue.run_posted();
  EXPECT_EQ(toolkit.view.scripts.size(), 3u);
}

}  // namespace
}  // namespace quor
