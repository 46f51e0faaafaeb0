/*
 * Tests AppDelegate's launch, quit, window and event handling against recording fakes that write
 * each call into one shared journal, so a test can compare the order of calls as a list of
 * strings. The fixture makes a delegate with or without its parts, backed by a manual main queue
 * that tests drain with run_posted, a scripted HTTP client, and temporary home and bin folders.
 * GatedHttpClient holds each health probe until the test answers it, which lets the quit tests
 * stop the launch at chosen steps while the toolkit runs background work on real threads.
 */
#include "gui/app_delegate.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "base/testing/eventually.h"
#include "gui/tests/gui_test_support.h"
#include "gui/tests/lock_fakes.h"
#include "gui/tests/update_test_doubles.h"
#include "gui/web_data_folders.h"

namespace quor {
namespace {

using Journal = std::vector<std::string>;

// Load calls go into the journal with the uri and timeout in seconds; scripts are kept apart so
// event tests can compare them alone.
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

  // Needs set_message_handler to have been called, which creating the window does.
  void deliver(const WebMessage& message) { handler_(message); }
  const std::string& html() const { return html_; }
  std::vector<std::string> scripts;

 private:
  Journal& journal_;
  MessageHandler handler_;
  std::string html_;
};

// Runs background work at once on the calling thread, or, when `threaded`,
// on threads of its own that it joins when it goes.
class RecordingToolkit final : public GuiToolkit {
 public:
  explicit RecordingToolkit(Journal& journal) : view(journal), journal_(journal) {}
  // app_ is declared after toolkit in the fixture, so the delegate is destroyed before these
  // joins.
  ~RecordingToolkit() override {
    for (std::thread& worker : workers) worker.join();
  }
  void buildMainMenu() override { journal_.push_back("buildMainMenu"); }
  // The launch test's window 96,60 1088x680 is centred in this frame: (1280 - 1088) / 2 = 96 and
  // (800 - 680) / 2 = 60.
  std::optional<ScreenRect> mainScreenVisibleFrame() override { return ScreenRect{0, 0, 1280, 800}; }
  void createWindow(const ScreenRect& r) override {
    journal_.push_back("createWindow " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
                       std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)));
  }
  void setApplicationIcon(const std::string& path) override { journal_.push_back("setApplicationIcon " + path); }
  WebView& createWebView(const WebViewOptions& o) override {
    options = o;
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
  // Threaded mode lets a probe block without blocking the test, which must then answer it.
  void runInBackground(std::function<void()> work) override {
    if (threaded) {
      workers.emplace_back(std::move(work));
    } else {
      work();
    }
  }

  RecordingWebView view;
  std::optional<WebViewOptions> options;
  bool visible = false;
  bool threaded = false;
  std::vector<std::thread> workers;

 private:
  Journal& journal_;
};

struct RecordingStatusBar final : StatusBarControl {
  // installed refers to the fixture's serviceInstalled, so a test can change it between runs.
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
  // Sets locked so isLocked() reports the lock the launch applied.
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

// Health probes that each wait until the test hands them an answer.
class GatedHttpClient final : public HttpClient {
 public:
  // Each call counts its arrival and wakes waiters, then blocks up to 20 s for an answer; running
  // out of time returns an error, so a test that never answers fails instead of hanging.
  Result<HttpResponse> get(const HttpRequest&) override {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !answers_.empty(); }))
      return fail(Error("no answer given"));
    long status = answers_.front();
    answers_.pop_front();
    // An answer of 0 is turned into an error, standing for a refused connection.
    if (status == 0) return fail(Error("refused"));
    return HttpResponse{status, "", 0};
  }
  // Answers coming probes in turn; 0 is a refused connection.
  void answer(std::vector<long> statuses) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), statuses.begin(), statuses.end());
    changed_.notify_all();
  }
  // Waits until `count` probes have arrived in all.
  bool waitForProbes(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<long> answers_;
  int arrived_ = 0;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // Without parts, every AppParts factory is left empty. Assigning app_ destroys any earlier
  // delegate only after the new one is made.
  AppDelegate& delegate(bool withParts, HttpClient* client = nullptr) {
    AppParts parts;
    if (withParts) {
      parts.statusBar = [this](AppDelegate&) { return std::make_unique<RecordingStatusBar>(journal, serviceInstalled); };
      parts.launchAgents = [this](AppDelegate&) { return std::make_unique<RecordingLaunchAgents>(journal); };
      // Records whether the web view exists when the lock is made, so the launch test can check
      // that the lock comes after the window.
      parts.lockManager = [this](AppDelegate& app) {
        // The window and its web view exist when the lock is made.
        journal.push_back(std::string("make lock, web view ") + (app.webView() ? "present" : "missing"));
        return std::make_unique<RecordingLock>(journal);
      };
      parts.updater = [this](AppDelegate&) { return std::make_unique<RecordingUpdater>(journal); };
    }
    GatewayPaths paths;
    paths.executableDir = bin.path();
    // Points at a file that is never created.
    paths.whichProgram = bin / "no-which";
    paths.logFile = bin / "gateway.log";
    // With no client given, the scripted http answers the probes.
    app_ = std::make_unique<AppDelegate>(AppEnvironment{queue, client ? *client : http, s.store, alerts, toolkit,
                                                        nullptr, paths,
                                                        "/opt/quor-test", s.home.path(), false, webData},
                                         std::move(parts));
    return *app_;
  }
  // A `quor` that waits to be stopped, so start() launches a child. It
  // leaves its process id in quor.pid.
  void provideFrontEnd() {
    // The script writes its process id beside itself, at bin/quor.pid, then execs sleep so that id
    // stays the child's for 60 s.
    std::ofstream(bin / "quor") << "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n";
    ::chmod((bin / "quor").c_str(), 0755);
  }

  Journal journal;
  bool serviceInstalled = false;
  testing::SettingsInTempHome s;
  WebDataFolders webData = webDataFolders(s.home.path(), nullptr, nullptr);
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
  // Runs the work the launch posted, so the journal holds the whole sequence.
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
  // The error page is chosen because bin holds no quor script in this test.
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
  // With no lock part, the delegate does not report itself locked.
  EXPECT_FALSE(app.isLocked());
  // The bridge's calls into missing parts do nothing.
  app.lockNow();
  app.checkForUpdate(true, true);
  app.confirmAndUninstall();
  app.installVerifiedUpdate();
}

// Gives the permission bits only, or 0 when the path cannot be read.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The web view keeps its data only in folders that are ours alone; where one
// cannot be, it keeps none on disk and says why.
TEST_F(AppDelegateTest, TheWindowKeepsItsWebDataInPrivateFoldersOrNone) {
  // The cache folder is made 0755 beforehand, so finding 0700 afterwards shows the launch
  // tightened a folder that already existed.
  ASSERT_EQ(create_directories(webData.cache, 0755), 0);
  ::chmod(webData.cache.c_str(), 0755);
  delegate(false).applicationDidFinishLaunching();
  queue.run_posted();
  ASSERT_TRUE(toolkit.options && toolkit.options->data_folders);
  EXPECT_EQ(toolkit.options->data_folders->data, s.home.path() + "/.local/share/quor-gui");
  EXPECT_EQ(toolkit.options->data_folders->cache, s.home.path() + "/.cache/quor-gui");
  EXPECT_EQ(modeOf(webData.data), 0700u);
  EXPECT_EQ(modeOf(webData.cache), 0700u);
  auto refusal = [&] {
    for (const std::string& line : log.lines())
      if (line.starts_with("[quor-gui] The window keeps no web data")) return line;
    return std::string();
  };
  EXPECT_EQ(refusal(), "");

  // The first delegate goes before the cache folder is swapped for a plain file.
  app_.reset();
  ASSERT_EQ(::rmdir(webData.cache.c_str()), 0);
  std::ofstream(webData.cache) << "not a folder";
  delegate(false).applicationDidFinishLaunching();
  queue.run_posted();
  ASSERT_TRUE(toolkit.options);
  EXPECT_FALSE(toolkit.options->data_folders);
  EXPECT_EQ(refusal(), "[quor-gui] The window keeps no web data: the folder " + webData.cache +
                          " is not private: it, or a name on the way to it, is no folder");
}

TEST(WebDataFoldersTest, FollowAbsoluteXdgFoldersOnly) {
  struct Case {
    const char* data;
    const char* cache;
    WebDataFolders expected;
  };
  // Unset variables use the home folder; a trailing slash is dropped; empty or relative values
  // fall back to the home defaults.
  const Case cases[] = {
      {nullptr, nullptr, {"/home/u/.local/share/quor-gui", "/home/u/.cache/quor-gui"}},
      {"/x/data", "/x/cache/", {"/x/data/quor-gui", "/x/cache/quor-gui"}},
      {"", "relative/cache", {"/home/u/.local/share/quor-gui", "/home/u/.cache/quor-gui"}},
  };
  for (const Case& c : cases) {
    WebDataFolders got = webDataFolders("/home/u", c.data, c.cache);
    EXPECT_EQ(got.data, c.expected.data);
    EXPECT_EQ(got.cache, c.expected.cache);
  }
}

TEST_F(AppDelegateTest, QuittingStopsOurGatewayChildOnlyWithoutItsServiceFile) {
  // Each pass makes a fresh delegate, first without the service file and then with it.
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
    // Teardown of the status bar is the last entry, after terminate.
    EXPECT_EQ(journal.back(), "statusBar.teardown");
    EXPECT_EQ(journal[journal.size() - 2], "terminate");
    // The child survives the quit only when the service file exists.
    EXPECT_EQ(app.gateway().childPid().has_value(), installed) << installed;
    // The kept child is stopped so it does not outlive the test.
    if (installed) ::kill(*child, SIGTERM);
  }
}

// A quit while the launch is under way, at each of its steps: no child starts
// after it, one already started is stopped unless the service file exists,
// the launch's later steps never come, and its workers are done when the quit
// returns.
TEST_F(AppDelegateTest, QuittingDuringTheLaunchEndsItAtEveryStep) {
  enum class Step { StartProbe, BeforeTheLaunchGoesOn, HealthProbe, BetweenHealthProbes };
  enum class Child { None, Stopped, Kept };
  struct Case {
    const char* what;
    Step step;
    bool bySignal;  // applicationWillTerminate() alone, as for SIGTERM
    bool installed;
    Child child;
  };
  const Case cases[] = {
      {"in the start's probe", Step::StartProbe, false, false, Child::None},
      {"in the start's probe, by signal, service installed", Step::StartProbe, true, true, Child::None},
      {"before the launch goes on", Step::BeforeTheLaunchGoesOn, false, false, Child::Stopped},
      {"before the launch goes on, by signal, service installed", Step::BeforeTheLaunchGoesOn, true, true,
       Child::Kept},
      {"in a health probe", Step::HealthProbe, false, false, Child::Stopped},
      {"in a health probe, by signal", Step::HealthProbe, true, false, Child::Stopped},
      {"between health probes, service installed", Step::BetweenHealthProbes, false, true, Child::Kept},
  };
  provideFrontEnd();
  // Background work runs on real threads, so held probes block workers and not the test.
  toolkit.threaded = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    log.clear();
    serviceInstalled = c.installed;
    std::string pidFile = bin / "quor.pid";
    ::unlink(pidFile.c_str());
    GatedHttpClient gated;
    AppDelegate& app = delegate(true, &gated);
    app.applicationDidFinishLaunching();

    // A held probe is answered only once the quit has cancelled the launch.
    std::thread answerOnceCancelled;
    // Waits until `count` probes have arrived, then a helper thread answers only after the launch
    // reports itself cancelled, so the probe is held across the quit.
    auto holdProbe = [&](int count, long status) {
      ASSERT_TRUE(gated.waitForProbes(count));
      answerOnceCancelled = std::thread([&app, &gated, status] {
        EXPECT_TRUE(testing::eventually([&] { return app.gateway().launchCancelled(); }));
        gated.answer({status});
      });
    };
    // Answering the first probe with 0 makes the start launch a child; the test then waits until
    // exactly one task, the launch's next step, is posted.
    auto childStartedAndLaunchPosted = [&] {
      gated.answer({0});
      ASSERT_TRUE(testing::eventually([&] { return queue.posted_count() == 1; }));
    };
    switch (c.step) {
      case Step::StartProbe:
        holdProbe(1, 0);
        break;
      case Step::BeforeTheLaunchGoesOn:
        childStartedAndLaunchPosted();
        break;
      case Step::HealthProbe:
        childStartedAndLaunchPosted();
        // Running the posted step lets the launch go on to health probes; the second probe overall
        // is the one held.
        queue.run_posted();
        holdProbe(2, 503);
        break;
      case Step::BetweenHealthProbes:
        childStartedAndLaunchPosted();
        queue.run_posted();
        // One hundred 503 answers let probes run freely; waiting for 4 places the quit between
        // later ones.
        gated.answer(std::vector<long>(100, 503));
        ASSERT_TRUE(gated.waitForProbes(4));
        break;
    }
    std::optional<pid_t> child = app.gateway().childPid();
    EXPECT_EQ(child.has_value(), c.child != Child::None);

    // The signal cases skip quitApp and call applicationWillTerminate alone.
    if (!c.bySignal) app.quitApp();
    app.applicationWillTerminate();
    if (answerOnceCancelled.joinable()) answerOnceCancelled.join();
    queue.run_posted();  // whatever the workers posted changes nothing now

    for (const std::string& entry : journal) {
      // At no step does the page load, not even from work the workers posted late.
      EXPECT_FALSE(entry.starts_with("load_")) << entry;
      // For the two earliest steps only these three entries may appear.
      if (c.step == Step::StartProbe || c.step == Step::BeforeTheLaunchGoesOn) {
        EXPECT_TRUE(entry == "buildMainMenu" || entry == "statusBar.teardown" || entry == "terminate") << entry;
      }
    }
    switch (c.child) {
      case Child::None:
        // No pid file shows the script never ran, and the log line gives the reason.
        EXPECT_FALSE(path_exists(pidFile));
        EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "[quor-gui] Not starting the gateway: quitting"),
                  log.lines().end());
        break;
      case Child::Stopped:
        // kill with signal 0 fails once the child is gone.
        EXPECT_TRUE(testing::eventually([&] { return ::kill(*child, 0) != 0; }));
        break;
      case Child::Kept:
        EXPECT_EQ(::kill(*child, 0), 0);
        ::kill(*child, SIGTERM);
        break;
    }
  }
}

TEST_F(AppDelegateTest, HidingReopeningAndClosing) {
  AppDelegate& app = delegate(false);
  app.applicationDidFinishLaunching();
  queue.run_posted();
  journal.clear();
  // Returning false keeps the window from closing; it is hidden instead, as the journal's
  // orderOutWindow shows.
  EXPECT_FALSE(app.windowShouldClose());
  EXPECT_FALSE(toolkit.visible);
  EXPECT_EQ(log.lines().back(), "[quor-gui] Running in background. Checkmark visible in menu bar.");
  // Reopening shows the window whatever the flag says.
  EXPECT_TRUE(app.applicationShouldHandleReopen(false));
  EXPECT_TRUE(toolkit.visible);
  EXPECT_TRUE(app.applicationShouldHandleReopen(true));
  EXPECT_EQ(journal, (Journal{"orderOutWindow", "presentWindow"}));
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, EventsGoThroughTheMainQueueInOrder) {
  AppDelegate& app = delegate(true);
  // Posted before any web view exists, so it is dropped.
  app.sendEvent("early", JsonObject{});  // no web view yet: dropped
  queue.run_posted();
  app.applicationDidFinishLaunching();
  queue.run_posted();
  app.sendEvent("first", JsonObject{{"n", 1}});
  app.sendSecuritySettings();
  // Events are posted, not evaluated at once; nothing runs until the queue is drained.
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
  // The lock from launch holds setIdleTimeout back, so the timeout stays 5.
  EXPECT_EQ(app.securitySettings().idleTimeoutMinutes(), 5);
  message.body = JsonObject{{"action", "getSecuritySettings"}};
  toolkit.view.deliver(message);
  queue.run_posted();
  // getSecuritySettings is let through despite the lock and adds a third script.
  EXPECT_EQ(toolkit.view.scripts.size(), 3u);
}

}  // namespace
}  // namespace quor
