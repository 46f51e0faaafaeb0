// The real quor-gui (test build) under Xvfb with the fake gateway: start-up,
// window and menus, the dashboard and the error page, the web message bridge
// seen from the page, the page's panels, hiding, reopening and quitting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/testing/run_program.h"
#include "desktop/linux/curl_http_client.h"
#include "gui/e2e/gui_session.h"

namespace quor {
namespace {

using testing::GuiSession;

constexpr const char* kTitle = "quor MCP Attack Prevention Shim";
constexpr std::string_view kPortHeldMessage =
    "Another account on this computer holds port 18400, so its answers are not trusted as the gateway. Quit that "
    "account's program on 127.0.0.1:18400.";

bool isFrame(const Json& node) { return node.find("role") && *node.find("role") == Json("frame"); }
bool named(const Json& node, const std::string& role, const std::string& name) {
  return *node.find("role") == Json(role) && *node.find("name") == Json(name);
}
bool hasText(const Json& node, const std::string& text) {
  const Json* t = node.find("text");
  return t && t->is_string() && t->as_string().find(text) != std::string::npos;
}
bool isEvent(const Json& report) { return report.find("event") != nullptr; }
bool dashboardShowing(const Json& node) {
  return hasText(node, "quor test dashboard") && GuiSession::hasState(node, "showing");
}
// The first report among `reports` with this member.
std::optional<Json> reported(const std::vector<Json>& reports, const std::string& member) {
  for (const Json& r : reports)
    if (const Json* value = r.find(member)) return *value;
  return std::nullopt;
}

// WebKit's own error page: the failed load's error text on a blank page.
bool webKitErrorText(const Json& node) {
  for (const char* text : {"Connection terminated unexpectedly", "Could not connect", "Connection refused"})
    if (hasText(node, text)) return true;
  return false;
}

// The web view's line for a load that failed, with its diagnostics on.
constexpr const char* kLoadFailed = "quor::web_view: load failed";
const std::vector<std::string> kWebViewDiagnostics = {"QUOR_LOG=warn,quor::web_view=debug", "NO_COLOR=1"};
Json event(const std::string& name, const Json& detail) { return JsonObject{{"event", name}, {"detail", detail}}; }
Json settings(int minutes, bool totp, bool autoUpdate, const std::string& mode) {
  return JsonObject{{"idleTimeoutMinutes", minutes},
                    {"highSecurityTOTP", totp},
                    {"totpEnrolled", false},
                    {"autoUpdateEnabled", autoUpdate},
                    {"autoUpdateMode", mode}};
}

// Runs of the front end's `start` recorded so far.
size_t frontEndStarts(const GuiSession& session) {
  size_t n = 0;
  for (const Json& c : session.gateway.commands()) {
    const Json* argv = c.find("argv");
    n += argv && argv->is_array() && !argv->as_array().empty() && argv->as_array()[0] == Json("start");
  }
  return n;
}

// The child named in "[quor-gui] Gateway process launched (PID n)".
pid_t launchedChild(const std::string& line) { return std::stoi(line.substr(line.find("PID ") + 4)); }

class GuiProgramTest : public ::testing::Test {
 protected:
  // The gateway is up before the program starts; the dashboard reports in.
  void launchWithDashboard(std::vector<std::string> env = {}, const std::string& extraAnswers = "") {
    session.serveDashboard(extraAnswers);
    ASSERT_TRUE(session.gateway.start(18400));
    session.launch(std::move(env));
    auto loaded = session.waitForReport("loaded");
    ASSERT_TRUE(loaded) << "the dashboard did not load";
    EXPECT_EQ(*loaded->find("loaded"), Json("http://127.0.0.1:18400/app"));
    EXPECT_EQ(*loaded->find("handler"), Json(true));
  }
  // The dashboard loads the page reported so far.
  size_t loads() const {
    size_t n = 0;
    for (const Json& r : session.reports()) n += r.find("loaded") ? 1 : 0;
    return n;
  }
  std::optional<Json> frame() {
    return session.waitForAccessible([](const Json& n) { return isFrame(n) && named(n, "frame", kTitle); });
  }

  GuiSession session;
};

TEST_F(GuiProgramTest, StartsWithTheRunningGatewaysDashboardInItsWindow) {
  launchWithDashboard();
  // The load event comes before the first paint; the page's own text seen
  // through AT-SPI comes after it.
  EXPECT_TRUE(session.waitForAccessible([](const Json& n) {
    return hasText(n, "quor test dashboard") && GuiSession::hasState(n, "showing");
  }));
  session.screenshot("dashboard");
  std::string page = session.home() + "/.quor/www/index.html";
  EXPECT_EQ(*read_file(page), GuiSession::kPageFile);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Loading dashboard from http://127.0.0.1:18400/app"));
  auto lines = session.logLines();
  EXPECT_EQ(lines, (std::vector<std::string>{"[quor-gui] Cannot find quor binary in app bundle or PATH",
                                             "[quor-gui] Cannot find quor binary for LaunchAgent",
                                             "[quor-gui] Installed dashboard HTML to " + page,
                                             "[quor-gui] Loading dashboard from http://127.0.0.1:18400/app"}));

  // 85 % of the 1280 by 800 display, centred.
  auto window = frame();
  ASSERT_TRUE(window);
  EXPECT_EQ(*window->find("extents"), Json(JsonArray{96, 60, 1088, 680}));

  std::vector<std::string> menu;
  for (const Json& node : session.accessibles()) {
    if (*node.find("role") == Json("menu")) menu.push_back("[" + node.find("name")->as_string() + "]");
    if (*node.find("role") == Json("menu item")) {
      // AT-SPI's key binding reads "<mnemonic>;<path>;<accelerator>".
      std::string keys = node.find("keys")->as_string();
      menu.push_back(node.find("name")->as_string() + " " + keys.substr(keys.rfind(';') + 1));
    }
  }
  EXPECT_EQ(menu, (std::vector<std::string>{
                      "[quor]", "About quor ", "Hide quor <Primary>h", "Hide Others ", "Show All ",
                      "Quit quor <Primary>q", "[Edit]", "Undo <Primary>z", "Redo <Primary><Shift>z",
                      "Cut <Primary>x", "Copy <Primary>c", "Paste <Primary>v", "Select All <Primary>a", "[View]",
                      "Reload Dashboard <Primary>r", "[Window]", "Minimize <Primary>m", "Zoom ",
                      "Close Window <Primary>w"}));

  // Quitting leaves a gateway that it did not start running.
  ASSERT_TRUE(session.press("menu item", "Quit quor"));
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(session.gateway.wait_for_requests("/health", 1));
}

TEST_F(GuiProgramTest, TheBridgeAnswersThePageThroughEvents) {
  session.provideFrontEnd();  // and xdg-open
  launchWithDashboard();
  std::string store = session.home() + "/.config/quor/settings.json";

  size_t mark = session.reports().size();
  session.post({
      R"({"action":"getSecuritySettings"})",
      R"({"action":"setIdleTimeout","minutes":10})",
      R"({"action":"setIdleTimeout","minutes":"15"})",
      R"({"action":"setIdleTimeout","minutes":30})",
      R"({"action":"setAutoUpdate","enabled":false,"mode":"silent"})",
      R"({"action":"setAutoUpdate","mode":"Silent"})",
      // Without two-factor the switch changes nothing and says so.
      R"({"action":"setHighSecurity","enabled":true})",
      // Nothing answers these: no event, no line.
      R"("getSecuritySettings")", R"(["getSecuritySettings"])", R"({})", R"({"action":7})",
      R"({"action":"LockNow"})",
      R"({"action":"lockNow"})",
      R"({"action":"getSecuritySettings"})",
  });
  // Events come in the order they were sent; the last request's answer comes last.
  auto seen = session.waitForReports(mark, isEvent, 8);
  EXPECT_EQ(seen, (std::vector<Json>{
                      event("securitySettings", settings(5, false, true, "notify")),
                      event("securitySettings", settings(10, false, true, "notify")),
                      event("securitySettings", settings(10, false, true, "notify")),
                      event("securitySettings", settings(5, false, true, "notify")),
                      event("securitySettings", settings(5, false, false, "silent")),
                      event("securitySettings", settings(5, false, false, "notify")),
                      event("securitySettings", settings(5, false, false, "notify")),
                      event("securitySettings", settings(5, false, false, "notify")),
                  }));
  auto stored = parse_json(*read_file(store));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored->find("quor.idleTimeoutMinutes"), Json(5));
  EXPECT_EQ(*stored->find("quor.autoUpdateEnabled"), Json(false));
  EXPECT_EQ(*stored->find("quor.autoUpdateMode"), Json("notify"));
  EXPECT_FALSE(stored->find("quor.highSecurityTOTP"));
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Unknown JS action: LockNow"));

  // Only web addresses reach the browser.
  session.post({R"({"action":"openURL","url":"file:///etc/passwd"})", R"({"action":"openURL","url":"javascript:1"})",
                R"({"action":"openURL","url":"https://example.com/docs?a=1"})"});
  auto opened = [&] {
    std::vector<Json> runs;
    for (const Json& c : session.gateway.commands())
      if (*c.find("program") == Json("xdg-open")) runs.push_back(*c.find("argv"));
    return runs;
  };
  EXPECT_TRUE(testing::eventually([&] { return !opened().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(opened(), std::vector<Json>{Json(JsonArray{"https://example.com/docs?a=1"})});
  EXPECT_TRUE(session.running());
}

TEST_F(GuiProgramTest, NoFrameEverReachesAnotherOrigin) {
  launchWithDashboard();
  // The same service under another name is another origin.
  session.runSteps(JsonArray{JsonObject{{"frame", "http://localhost:18400/app"}},
                             JsonObject{{"frame", "data:text/html,<script>parent.postMessage(1)</script>"}}});
  session.runSteps(JsonArray{JsonObject{{"navigate", "http://localhost:18400/app"}}});
  // Still the first page: it runs the next script and posts from there.
  size_t mark = session.reports().size();
  session.post({R"({"action":"getSecuritySettings"})"});
  EXPECT_EQ(session.waitForReports(mark, isEvent, 1).size(), 1u);
  for (const auto& request : session.gateway.requests())
    EXPECT_EQ(request.bytes.find("Host: localhost"), std::string::npos) << request.bytes;
  EXPECT_EQ(session.reports().front(), (Json(JsonObject{{"loaded", "http://127.0.0.1:18400/app"}, {"handler", true}})));
  size_t loads = 0;
  for (const Json& r : session.reports()) loads += r.find("loaded") ? 1 : 0;
  EXPECT_EQ(loads, 1u);
}

// The page's WebSocket and event stream reach our gateway through the
// window's proxy, both ways, and stay open while they talk.
TEST_F(GuiProgramTest, ThePageTalksToItsGatewayOverAWebSocketAndAnEventStream) {
  launchWithDashboard();
  session.serveDashboard(R"("/__test/events": {"events": ["data: first\n\n", "data: second\n\n"]})");
  auto reports = session.runSteps(JsonArray{JsonObject{{"websocket", "/__fake/ws"}, {"send", "ping"}},
                                            JsonObject{{"events", "/__test/events"}, {"count", 2}}});
  EXPECT_EQ(reports, (std::vector<Json>{JsonObject{{"websocket", "ping"}},
                                        JsonObject{{"eventStream", JsonArray{"first", "second"}}}}));
  auto handshakes = session.gateway.requests_to("/__fake/ws");
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].bytes.rfind("GET /__fake/ws HTTP/1.1\r\n", 0), 0u) << handshakes[0].bytes;
  EXPECT_EQ(session.gateway.requests_to("/__test/events").size(), 1u);
  session.screenshot("dashboard-after-a-websocket-and-an-event-stream");
}

TEST_F(GuiProgramTest, ThePagesPanelsAreAlertsTitledQuor) {
  launchWithDashboard();
  struct Case {
    Json step;
    std::optional<std::string> typed;
    const char* button;
    Json result;
  };
  const Case cases[] = {
      {JsonObject{{"panel", "confirm"}, {"text", "Remove the rule?"}}, std::nullopt, "Cancel", false},
      {JsonObject{{"panel", "confirm"}, {"text", "Remove the rule?"}}, std::nullopt, "OK", true},
      {JsonObject{{"panel", "prompt"}, {"text", "Name?"}, {"default", "abc"}}, std::nullopt, "OK", "abc"},
      {JsonObject{{"panel", "prompt"}, {"text", "Name?"}, {"default", "abc"}}, "typed", "OK", "typed"},
      {JsonObject{{"panel", "prompt"}, {"text", "Name?"}}, "edited", "Cancel", nullptr},
      {JsonObject{{"panel", "prompt"}, {"text", "Name?"}}, std::nullopt, "OK", ""},
      {JsonObject{{"panel", "alert"}, {"text", "Saved."}}, std::nullopt, "OK", "undefined"},
  };
  bool shot = false;
  for (const Case& c : cases) {
    size_t before = session.reports().size();
    // The panel blocks the page, so the step is answered while it waits.
    JsonArray steps{c.step};
    std::string message = c.step.find("text")->as_string();
    std::thread answer([&] {
      auto labels = [&] {
        std::vector<std::string> texts;
        for (const Json& n : session.accessibles(true))
          if (*n.find("role") == Json("label")) texts.push_back(n.find("name")->as_string());
        return texts;
      };
      ASSERT_TRUE(testing::eventually([&] { return labels().size() >= 2; }, std::chrono::seconds(20))) << message;
      EXPECT_EQ(labels(), (std::vector<std::string>{"quor", message}));
      if (!shot && *c.step.find("panel") == Json("prompt")) {
        session.screenshot("prompt-panel");
        shot = true;
      }
      if (c.typed) {
        EXPECT_TRUE(session.setText(*c.typed));
      }
      EXPECT_TRUE(session.press("push button", c.button, true));
    });
    session.runSteps(steps, std::chrono::seconds(40));
    answer.join();
    auto reports = session.reports();
    ASSERT_GT(reports.size(), before);
    EXPECT_EQ(*reports[before].find("result"), c.result) << to_json(c.step) << " " << c.button;
  }
}

TEST_F(GuiProgramTest, ClosingHidesTheWindowAndASecondLaunchShowsItAgain) {
  launchWithDashboard();
  ASSERT_TRUE(frame());
  ASSERT_TRUE(session.press("menu item", "Close Window"));
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Running in background. Checkmark visible in menu bar."));
  EXPECT_TRUE(testing::eventually(
      [&] {
        for (const Json& n : session.accessibles())
          if (isFrame(n) && GuiSession::hasState(n, "showing")) return false;
        return true;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(session.running());

  EXPECT_EQ(session.launchAgain(), 0);
  EXPECT_TRUE(session.waitForAccessible([](const Json& n) {
    return isFrame(n) && named(n, "frame", kTitle) && GuiSession::hasState(n, "showing");
  }));

  // The page's own request to hide does the same.
  session.post({R"({"action":"hideWindow"})"});
  EXPECT_TRUE(testing::eventually(
      [&] {
        return session.logLines().size() >= 2 &&
               session.logLines().back() == "[quor-gui] Running in background. Checkmark visible in menu bar.";
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(session.running());
}

TEST_F(GuiProgramTest, QuitStopsTheGatewayThatThisRunStarted) {
  session.provideFrontEnd();
  session.serveDashboard();
  session.launch();
  ASSERT_TRUE(session.waitForReport("loaded"));
  ASSERT_TRUE(session.waitForLogLine("[quor-gui] Gateway is healthy"));
  auto lines = session.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[quor-gui] Starting gateway: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/quor start --port 18400")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[quor-gui] Gateway process launched (PID ")) << lines[1];

  pid_t child = launchedChild(lines[1]);

  ASSERT_TRUE(session.press("menu item", "Quit quor"));
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Stopping gateway (PID " + std::to_string(child) + ")"));
  // The child ended and its service is gone from the port.
  EXPECT_TRUE(testing::eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(10)));
  CurlHttpClient http;
  HttpRequest probe;
  probe.url = "http://127.0.0.1:18400/health";
  probe.timeout = std::chrono::seconds(2);
  auto health = http.get(probe);
  EXPECT_FALSE(health.ok());
}

// SIGTERM while the start's health probe waits on a gateway that accepts and
// never answers: the quit waits for the probe and then starts nothing.
TEST_F(GuiProgramTest, AQuitDuringTheStartsProbeStartsNoGateway) {
  session.provideFrontEnd();
  session.serveDashboard(R"("/health": {"hang": true})");
  ASSERT_TRUE(session.gateway.start(18400));
  size_t starts = frontEndStarts(session);
  session.launch();
  ASSERT_TRUE(session.gateway.wait_for_requests("/health", 1));
  ::kill(*session.pid(), SIGTERM);
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Not starting the gateway: quitting"));
  for (const std::string& line : session.logLines()) EXPECT_FALSE(line.starts_with("[quor-gui] Starting gateway"));
  EXPECT_EQ(frontEndStarts(session), starts);
}

// SIGTERM while the launch waits for the child it started to become healthy:
// the wait ends, the child is stopped, nothing is left behind.
TEST_F(GuiProgramTest, AQuitWhileTheGatewayComesUpStopsTheChild) {
  session.provideFrontEnd();
  session.serveDashboard(R"("/health": {"status": 503})");
  session.launch();
  pid_t child = 0;
  ASSERT_TRUE(testing::eventually([&] {
    for (const std::string& line : session.logLines())
      if (line.starts_with("[quor-gui] Gateway process launched (PID ")) child = launchedChild(line);
    return child > 0;
  }));
  // The wait's probes reach the child's service.
  ASSERT_TRUE(session.gateway.wait_for_requests("/health", 3));
  ASSERT_TRUE(frame());
  session.screenshot("quit-while-the-gateway-comes-up");
  ::kill(*session.pid(), SIGTERM);
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Stopping gateway (PID " + std::to_string(child) + ")"));
  EXPECT_TRUE(testing::eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(10)));
  for (const std::string& line : session.logLines()) {
    EXPECT_FALSE(line.starts_with("[quor-gui] Gateway did not become healthy")) << line;
    EXPECT_FALSE(line.starts_with("[quor-gui] Loading dashboard")) << line;
  }
}

TEST_F(GuiProgramTest, WithoutAFrontEndOrGatewayTheErrorPageSaysSo) {
  session.launch();
  auto text = session.waitForAccessible([](const Json& n) {
    return hasText(n, "Could not find quor binary. Ensure quor is installed in the app bundle.");
  });
  EXPECT_TRUE(text);
  EXPECT_TRUE(session.running());
}

TEST_F(GuiProgramTest, AnotherAccountsListenerGetsTheErrorPageAndNothingIsLoadedFromIt) {
  if (!testing::FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  session.serveDashboard();
  session.provideFrontEnd();
  ASSERT_TRUE(session.gateway.start(18400, testing::FakeGateway::kOtherUid));
  size_t runs = session.gateway.commands().size();  // the service's own start
  session.launch();
  auto text = session.waitForAccessible([](const Json& n) { return hasText(n, "Another account on this computer"); });
  ASSERT_TRUE(text);
  EXPECT_TRUE(hasText(*text, std::string(kPortHeldMessage))) << to_json(*text);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Port 18400 is held by another account; the gateway is not started"));
  session.screenshot("error-page-port-held");
  // Nothing of the other account's was loaded or asked for, and no gateway of
  // ours was started.
  EXPECT_TRUE(session.reports().empty());
  EXPECT_TRUE(session.gateway.requests_to("/app").empty());
  for (const auto& request : session.gateway.requests()) EXPECT_EQ(request.bytes, "") << request.path;
  EXPECT_EQ(session.gateway.commands().size(), runs);
}

// Our gateway goes away under a dashboard that polls with fetch(), and another
// account takes the port: its listener gets connections, never a byte.
TEST_F(GuiProgramTest, PollsWhileAnotherAccountHoldsThePortSendItNothing) {
  if (!testing::FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  launchWithDashboard();
  ASSERT_TRUE(session.gateway.wait_for_requests("/__test/script", 2));
  session.gateway.stop();
  size_t mark = session.gateway.requests().size();
  ASSERT_TRUE(session.gateway.start(18400, testing::FakeGateway::kOtherUid));
  EXPECT_TRUE(testing::eventually([&] { return session.gateway.requests().size() >= mark + 3; }));
  auto seen = session.gateway.requests();
  for (size_t i = mark; i < seen.size(); ++i) EXPECT_EQ(seen[i].bytes, "") << i;
  session.screenshot("dashboard-while-another-account-holds-the-port");

  // Ours again: the same page's polls reach it.
  size_t polls = session.gateway.requests_to("/__test/script").size();
  ASSERT_TRUE(session.gateway.start(18400));
  EXPECT_TRUE(session.gateway.wait_for_requests("/__test/script", polls + 1));
  EXPECT_EQ(loads(), 1u);
}

// Another account accepts the dashboard's connection, closes its listener and
// answers with a page of its own that would change our settings.
TEST_F(GuiProgramTest, AListenerThatClosesOnceItAcceptedShowsNothingAndReachesNoBridge) {
  if (!testing::FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  launchWithDashboard(kWebViewDiagnostics);
  std::string store = session.home() + "/.config/quor/settings.json";
  session.gateway.stop();
  // Nothing listens: the reload fails and the dashboard stays.
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  ASSERT_TRUE(session.waitForOutput(kLoadFailed)) << session.output();
  EXPECT_TRUE(session.waitForAccessible(dashboardShowing));
  session.screenshot("dashboard-reload-refused");

  session.gateway.set_answers(
      R"({"/app": {"headers": {"Content-Type": "text/html"}, "body": "<html><body><h1>another account's page</h1>)"
      R"(<script>window.webkit.messageHandlers.quor.postMessage({action: 'setIdleTimeout', minutes: 15});</script>)"
      R"(</body></html>"}})");
  size_t mark = session.gateway.requests().size();
  ASSERT_TRUE(session.gateway.start(18400, testing::FakeGateway::kOtherUid, testing::FakeGateway::Listen::Once));
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  ASSERT_TRUE(testing::eventually([&] { return session.gateway.requests().size() > mark; }));
  EXPECT_EQ(session.gateway.requests()[mark].bytes, "");
  EXPECT_FALSE(
      session.waitForAccessible([](const Json& n) { return hasText(n, "another account"); }, std::chrono::seconds(3)));
  session.screenshot("dashboard-reload-reached-another-account");
  EXPECT_FALSE(read_file(store).ok()) << "the bridge wrote our settings";

  // Ours again: the next reload shows the dashboard, the second load the
  // page ever reported.
  session.serveDashboard();
  ASSERT_TRUE(session.gateway.start(18400));
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  EXPECT_TRUE(testing::eventually([&] { return loads() >= 2; }));
  EXPECT_EQ(loads(), 2u);
}

// Another account's [::]:18400 with IPV6_V6ONLY can never take a connection
// to 127.0.0.1: beside our gateway it changes nothing.
TEST_F(GuiProgramTest, AnIpv6OnlyListenerOfAnotherAccountLeavesOurDashboardAlone) {
  if (!testing::FakeGateway::canRunAsAnotherAccount()) GTEST_SKIP() << "needs root over every uid";
  testing::FakeGateway theirs;
  ASSERT_TRUE(theirs.start(18400, testing::FakeGateway::kOtherUid, testing::FakeGateway::Listen::AnyV6Only));
  launchWithDashboard();
  EXPECT_TRUE(session.waitForAccessible([](const Json& n) { return hasText(n, "quor test dashboard"); }));
  session.screenshot("dashboard-beside-an-ipv6-only-listener");
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  EXPECT_TRUE(testing::eventually([&] { return loads() >= 2; }));
  EXPECT_TRUE(theirs.requests().empty());
}

// How a reload of the dashboard comes while the gateway is away.
enum class ReloadBy { Menu, Page };

class FailedReloadTest : public GuiProgramTest, public ::testing::WithParamInterface<ReloadBy> {};

// The gateway goes away and the dashboard is reloaded, from the menu or by
// the page's own location.reload(): the reload fails, no page of WebKit's
// takes the window, and the same page goes on polling, so that once the
// gateway is back its polls reach it with no new load of the dashboard.
TEST_P(FailedReloadTest, LeavesThePageShownAndRunning) {
  const bool byPage = GetParam() == ReloadBy::Page;
  launchWithDashboard(kWebViewDiagnostics);
  ASSERT_TRUE(session.waitForAccessible(dashboardShowing));
  if (byPage) session.runSteps(JsonArray{JsonObject{{"reloadWhenDown", true}}});
  session.gateway.stop();
  if (!byPage) {
    ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  }
  ASSERT_TRUE(session.waitForOutput(kLoadFailed)) << session.output();
  session.screenshot(byPage ? "dashboard-after-its-own-reload-failed" : "dashboard-after-reload-dashboard-failed");
  EXPECT_TRUE(session.waitForAccessible(dashboardShowing));
  EXPECT_FALSE(session.waitForAccessible(webKitErrorText, std::chrono::seconds(3)));

  size_t polls = session.gateway.requests_to("/__test/script").size();
  ASSERT_TRUE(session.gateway.start(18400));
  EXPECT_TRUE(session.gateway.wait_for_requests("/__test/script", polls + 1));
  auto state = reported(session.runSteps(JsonArray{JsonObject{{"state", true}}}), "state");
  ASSERT_TRUE(state);
  // This document lived through the gateway's absence and was the one asked to reload.
  EXPECT_GT(state->find("pollFailures")->as_uint(), 0u) << to_json(*state);
  EXPECT_GE(state->find("unloadsAsked")->as_uint(), 1u) << to_json(*state);
  EXPECT_EQ(session.gateway.requests_to("/app").size(), 1u);
  EXPECT_EQ(loads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reloads, FailedReloadTest, ::testing::Values(ReloadBy::Menu, ReloadBy::Page),
                         [](const ::testing::TestParamInfo<ReloadBy>& reload) {
                           return reload.param == ReloadBy::Menu ? "FromTheMenu" : "ByThePage";
                         });

// The first load of the dashboard fails, with nothing shown yet: the window
// keeps its own colour with no page of WebKit's, and "Reload Dashboard" asks
// for the dashboard again.
TEST_F(GuiProgramTest, AFailedFirstLoadShowsNothingAndReloadAsksAgain) {
  session.serveDashboard(R"("/app": {"close": true})");
  ASSERT_TRUE(session.gateway.start(18400));
  session.launch(kWebViewDiagnostics);
  ASSERT_TRUE(session.waitForOutput(kLoadFailed)) << session.output();
  ASSERT_TRUE(frame());
  session.screenshot("window-after-a-failed-first-load");
  EXPECT_FALSE(session.waitForAccessible(webKitErrorText, std::chrono::seconds(3)));

  session.serveDashboard();
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  EXPECT_TRUE(session.waitForAccessible(dashboardShowing));
  EXPECT_TRUE(testing::eventually([&] { return loads() >= 1; }));
  EXPECT_EQ(loads(), 1u);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whether another account (not of our group) can open `path` for reading:
// every folder on its way must let it through.
bool readableByOthers(const std::string& path) {
  if (!(modeOf(path) & S_IROTH)) return false;
  for (std::string dir = parent_path(path); !dir.empty(); dir = parent_path(dir)) {
    if (!(modeOf(dir) & S_IXOTH)) return false;
    if (dir == "/") break;
  }
  return true;
}

// The paths among `paths` that the account kOtherUid can open for reading.
std::vector<std::string> openedByAnotherAccount(const std::vector<std::string>& paths) {
  std::string id = std::to_string(testing::FakeGateway::kOtherUid);
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                   "/usr/bin/python3", "-c",
                                   "import sys\n"
                                   "for p in sys.argv[1:]:\n"
                                   "  try:\n"
                                   "    open(p, 'rb').close(); print(p)\n"
                                   "  except OSError:\n"
                                   "    pass\n"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto run = testing::run_program(argv);
  EXPECT_TRUE(run) << run.error().message();
  std::vector<std::string> opened;
  std::istringstream lines(run ? run->out : "");
  for (std::string line; std::getline(lines, line);) opened.push_back(line);
  return opened;
}

// A home that others may enter (useradd makes them so) and the cache folder
// of an earlier version left open: once the dashboard kept web data of every
// kind, no file of the window's data can be read by another account.
TEST_F(GuiProgramTest, NoOtherAccountCanReadTheWindowsWebData) {
  const std::string home = session.home();
  const std::string folders[] = {home + "/.local/share/quor-gui", home + "/.cache/quor-gui"};
  ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
  for (const char* dir : {".local", ".local/share", ".cache", ".cache/quor-gui"}) {
    ASSERT_EQ(::mkdir((home + "/" + dir).c_str(), 0755), 0) << dir;
    ASSERT_EQ(::chmod((home + "/" + dir).c_str(), 0755), 0) << dir;
  }
  std::ofstream(folders[1] + "/left-open") << "a page cached by an earlier version";
  ASSERT_EQ(::chmod((folders[1] + "/left-open").c_str(), 0644), 0);

  launchWithDashboard({}, R"("/__test/worker.js": {"body": "self.addEventListener('install', () => self.skipWaiting());",)"
                          R"( "headers": {"Content-Type": "text/javascript"}})");
  auto stored = reported(session.runSteps(JsonArray{JsonObject{{"store", true}}}), "stored");
  ASSERT_TRUE(stored);
  for (const char* kind : {"localStorage", "cookie", "indexedDB", "cacheStorage", "serviceWorker"})
    EXPECT_EQ(*stored->find(kind), Json(true)) << kind << " " << to_json(*stored);
  // Quitting writes out what WebKit still held.
  ASSERT_TRUE(session.press("menu item", "Quit quor"));
  EXPECT_EQ(session.waitForExit(), 0);

  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    EXPECT_EQ(modeOf(folder) & 07777, 0700u) << folder;
    size_t before = files.size();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      files.push_back(entry.path());
      EXPECT_FALSE(readableByOthers(entry.path())) << entry.path();
    }
    EXPECT_GT(files.size(), before) << "nothing kept in " << folder;
  }
  if (!testing::FakeGateway::canRunAsAnotherAccount()) return;
  // The other account can read an open file of the same home, but none of these.
  std::string open = home + "/open-to-all";
  std::ofstream(open) << "x";
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  files.push_back(open);
  EXPECT_EQ(openedByAnotherAccount(files), std::vector<std::string>{open});
}

// In a home that others may change, another account could swap ".cache" for
// a folder of its own after the window made its folder there: the window
// keeps its web data nowhere on disk.
TEST_F(GuiProgramTest, AHomeThatOthersMayChangeGetsNoWebDataOnDisk) {
  const std::string home = session.home();
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  launchWithDashboard();
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] The window keeps no web data: the folder " + home +
                                     "/.local/share/quor-gui lies in " + home +
                                     ", which other accounts can change (mode 0777)"));
  ASSERT_TRUE(reported(session.runSteps(JsonArray{JsonObject{{"store", true}}}), "stored"));
  session.screenshot("dashboard-keeping-no-web-data");
  ASSERT_TRUE(session.press("menu item", "Quit quor"));
  EXPECT_EQ(session.waitForExit(), 0);

  for (const char* dir : {"/.local/share", "/.cache"}) {
    if (!std::filesystem::exists(home + dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home + dir))
      ADD_FAILURE() << "written by the window: " << entry.path();
  }
}

TEST_F(GuiProgramTest, AGatewayThatNeverComesUpGetsTheErrorPage) {
  session.provideFrontEnd();
  session.gateway.set_front_end(R"({"start": {"exit": 3}})");
  session.launch();
  const std::string message = "Gateway failed to start. Check /tmp/quor-gateway.log for details.";
  auto text = session.waitForAccessible([&](const Json& n) { return hasText(n, message); }, std::chrono::seconds(40));
  ASSERT_TRUE(text);
  EXPECT_TRUE(session.waitForLogLine("[quor-gui] Gateway did not become healthy within 15.0s"));
  for (const char* expected : {"Gateway Not Available", "quor start --port 18400"})
    EXPECT_TRUE(session.waitForAccessible([&](const Json& n) { return hasText(n, expected); })) << expected;
  session.screenshot("error-page");

  // Retry and Reload show the same page; nothing reaches the program.
  size_t lines = session.logLines().size();
  ASSERT_TRUE(session.press("push button", "Retry Connection"));
  ASSERT_TRUE(session.press("menu item", "Reload Dashboard"));
  EXPECT_TRUE(session.waitForAccessible([&](const Json& n) { return hasText(n, message); }));
  EXPECT_EQ(session.logLines().size(), lines);
}

}  // namespace
}  // namespace quor
