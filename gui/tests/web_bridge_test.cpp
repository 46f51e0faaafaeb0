#include "gui/web_bridge.h"

#include <gtest/gtest.h>

#include "desktop/web_event.h"
#include "gui/tests/gui_test_support.h"

namespace quor {
namespace {

constexpr std::string_view kGateway = "http://127.0.0.1:18400";

struct RecordingTarget final : WebBridgeTarget {
  std::vector<std::string> calls;
  bool locked = false;

  void hideToBackground() override { calls.push_back("hideToBackground"); }
  void openURL(const std::string& url) override { calls.push_back("openURL " + url); }
  void confirmAndUninstall() override { calls.push_back("confirmAndUninstall"); }
  void installVerifiedUpdate() override { calls.push_back("installVerifiedUpdate"); }
  void checkForUpdate(bool userInitiated, bool prompt) override {
    calls.push_back(std::string("checkNow ") + (userInitiated ? "user" : "timer") + (prompt ? " prompt" : " quiet"));
  }
  void handleHighSecurityToggle(bool enabled) override {
    calls.push_back(std::string("handleHighSecurityToggle ") + (enabled ? "true" : "false"));
  }
  void lockNow() override { calls.push_back("lockNow"); }
  void resetIdleTimer() override { calls.push_back("resetIdleTimer"); }
  bool isLocked() const override { return locked; }
  void sendSecuritySettings() override { calls.push_back("sendSecuritySettings"); }
};

struct Bridge {
  testing::SettingsInTempHome s;
  SecuritySettings settings{s.store};
  RecordingTarget target;
  testing::CapturedGuiLog log;

  void post(std::string_view body_json, std::string page = "http://127.0.0.1:18400/app") {
    WebMessage message;
    message.page_uri = std::move(page);
    if (!body_json.empty()) {
      auto body = parse_json(body_json);
      ASSERT_TRUE(body) << body_json;
      message.body = *body;
    }
    handleWebMessage(message, kGateway, target, settings);
  }
};

TEST(WebBridge, EveryActionReachesItsOperation) {
  struct Case {
    const char* body;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {R"({"action":"hideWindow"})", {"hideToBackground"}},
      {R"({"action":"openURL","url":"https://example.com/docs?a=1"})", {"openURL https://example.com/docs?a=1"}},
      {R"({"action":"openURL","url":"http://localhost:3000"})", {"openURL http://localhost:3000"}},
      {R"({"action":"uninstall"})", {"confirmAndUninstall"}},
      // The page's address is never what gets installed.
      {R"({"action":"update"})", {"installVerifiedUpdate"}},
      {R"({"action":"update","url":"https://evil.example/x.deb"})", {"installVerifiedUpdate"}},
      {R"({"action":"update","url":7})", {"installVerifiedUpdate"}},
      {R"({"action":"checkForUpdate"})", {"checkNow user prompt"}},
      {R"({"action":"getReleaseInfo"})", {"checkNow user quiet"}},
      {R"({"action":"getSecuritySettings"})", {"sendSecuritySettings"}},
      {R"({"action":"setIdleTimeout","minutes":10})", {"resetIdleTimer", "sendSecuritySettings"}},
      {R"({"action":"setIdleTimeout","minutes":"15"})", {"sendSecuritySettings"}},
      {R"({"action":"setIdleTimeout"})", {"sendSecuritySettings"}},
      {R"({"action":"setAutoUpdate"})", {"sendSecuritySettings"}},
      {R"({"action":"setHighSecurity","enabled":true})", {"handleHighSecurityToggle true"}},
      {R"({"action":"setHighSecurity","enabled":false})", {"handleHighSecurityToggle false"}},
      // Absent or not a Boolean: the switch-off path.
      {R"({"action":"setHighSecurity"})", {"handleHighSecurityToggle false"}},
      {R"({"action":"setHighSecurity","enabled":"true"})", {"handleHighSecurityToggle false"}},
      {R"({"action":"setHighSecurity","enabled":1})", {"handleHighSecurityToggle false"}},
      {R"({"action":"lockNow"})", {"lockNow"}},
      {R"({"action":"lockNow","extra":{"a":[1,2]}})", {"lockNow"}},
      // openURL opens nothing that is not an http or https address.
      {R"({"action":"openURL"})", {}},
      {R"({"action":"openURL","url":5})", {}},
      {R"({"action":"openURL","url":"file:///etc/passwd"})", {}},
      {R"j({"action":"openURL","url":"javascript:alert(1)"})j", {}},
      {R"({"action":"openURL","url":"x-terminal-emulator:ls"})", {}},
      {R"({"action":"openURL","url":"not a url"})", {}},
  };
  for (const Case& c : cases) {
    Bridge b;
    b.post(c.body);
    EXPECT_EQ(b.target.calls, c.calls) << c.body;
    EXPECT_TRUE(b.log.lines().empty()) << c.body;
  }
}

TEST(WebBridge, MessagesThatAreNotActionObjectsAreIgnoredSilently) {
  const char* bodies[] = {
      "",  // undefined
      R"("hideWindow")", R"(["hideWindow"])", "{}", "null", "42", "true",
      R"({"action":3})", R"({"action":null})", R"({"action":{"name":"hideWindow"}})", R"({"url":"https://a.example"})",
  };
  for (const char* body : bodies) {
    Bridge b;
    b.post(body);
    EXPECT_TRUE(b.target.calls.empty()) << body;
    EXPECT_TRUE(b.log.lines().empty()) << body;
  }
}

TEST(WebBridge, OnlyPagesOfTheGatewaysOriginAreHeard) {
  const char* pages[] = {
      "about:blank", "http://127.0.0.1:18401/app", "https://127.0.0.1:18400/app", "http://localhost:18400/app",
      "http://127.0.0.1:18400@evil.example/app", "data:text/html,x", "", "file:///home/u/.quor/www/index.html",
  };
  for (const char* page : pages) {
    Bridge b;
    b.post(R"({"action":"hideWindow"})", page);
    b.post(R"({"action":"noSuchThing"})", page);
    EXPECT_TRUE(b.target.calls.empty()) << page;
    EXPECT_TRUE(b.log.lines().empty()) << page;
  }
  Bridge b;
  b.post(R"({"action":"hideWindow"})", "http://127.0.0.1:18400/settings#tab");
  EXPECT_EQ(b.target.calls, std::vector<std::string>{"hideToBackground"});
}

TEST(WebBridge, UnknownAndWronglyCasedNamesAreLoggedOnly) {
  for (const char* name : {"LockNow", "hidewindow", "openUrl", "GETSECURITYSETTINGS", "reboot", "", " lockNow"}) {
    Bridge b;
    b.post(to_json(Json(JsonObject{{"action", name}})));
    EXPECT_TRUE(b.target.calls.empty()) << name;
    EXPECT_EQ(b.log.lines(), std::vector<std::string>{"[quor-gui] Unknown JS action: " + std::string(name)});
  }
}

TEST(WebBridge, SettingsActionsStoreOnlyWellTypedValues) {
  // Stored before each message: 15 minutes, updates on, mode `before`.
  struct Case {
    const char* body;
    const char* before;
    int timeout;
    bool autoUpdate;
    const char* mode;
  };
  const Case cases[] = {
      {R"({"action":"setIdleTimeout","minutes":10})", "notify", 10, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":15})", "notify", 15, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":30})", "notify", 5, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":-15})", "notify", 5, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":10.5})", "notify", 15, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":"10"})", "notify", 15, true, "notify"},
      {R"({"action":"setIdleTimeout","minutes":true})", "notify", 15, true, "notify"},
      {R"({"action":"setAutoUpdate","enabled":false})", "silent", 15, false, "silent"},
      {R"({"action":"setAutoUpdate","enabled":"false","mode":"silent"})", "notify", 15, true, "silent"},
      {R"({"action":"setAutoUpdate","mode":"Silent"})", "silent", 15, true, "notify"},
      {R"({"action":"setAutoUpdate","enabled":false,"mode":1})", "silent", 15, false, "silent"},
      {R"({"action":"setAutoUpdate","enabled":0,"mode":""})", "silent", 15, true, "notify"},
  };
  for (const Case& c : cases) {
    Bridge b;
    b.settings.setIdleTimeoutMinutes(15);
    b.settings.setAutoUpdateEnabled(true);
    b.settings.setAutoUpdateMode(c.before);
    b.post(c.body);
    EXPECT_EQ(b.settings.idleTimeoutMinutes(), c.timeout) << c.body;
    EXPECT_EQ(b.settings.autoUpdateEnabled(), c.autoUpdate) << c.body;
    EXPECT_EQ(b.settings.autoUpdateMode(), c.mode) << c.body;
    EXPECT_EQ(b.target.calls.back(), "sendSecuritySettings") << c.body;
  }
}

TEST(WebBridge, WhileLockedOnlyFourActionsAreCarriedOut) {
  Bridge b;
  b.target.locked = true;
  for (const char* action : {"getSecuritySettings", "getReleaseInfo", "lockNow", "hideWindow"})
    b.post(to_json(Json(JsonObject{{"action", action}})));
  EXPECT_EQ(b.target.calls,
            (std::vector<std::string>{"sendSecuritySettings", "checkNow user quiet", "lockNow", "hideToBackground"}));
  EXPECT_TRUE(b.log.lines().empty());

  b.target.calls.clear();
  b.post(R"({"action":"setIdleTimeout","minutes":10})");
  b.post(R"({"action":"setHighSecurity","enabled":false})");
  b.post(R"({"action":"openURL","url":"https://example.com"})");
  b.post(R"({"action":"uninstall"})");
  b.post(R"({"action":"update"})");
  b.post(R"({"action":"setAutoUpdate","enabled":false})");
  EXPECT_TRUE(b.target.calls.empty());
  EXPECT_EQ(b.settings.idleTimeoutMinutes(), 5);
  EXPECT_TRUE(b.settings.autoUpdateEnabled());
  ASSERT_EQ(b.log.lines().size(), 6u);
  EXPECT_EQ(b.log.lines()[0], "[quor-gui] Ignored JS action while locked: setIdleTimeout");
}

TEST(WebBridge, SecuritySettingsEventHasItsFiveKeysInOrder) {
  testing::SettingsInTempHome s;
  SecuritySettings settings(s.store);
  EXPECT_EQ(*eventScript("securitySettings", securitySettingsDetail(settings, false)),
            "window.dispatchEvent(new CustomEvent('securitySettings', {detail: "
            R"({"idleTimeoutMinutes":5,"highSecurityTOTP":false,"totpEnrolled":false,"autoUpdateEnabled":true,"autoUpdateMode":"notify"})"
            "}))");
  settings.setIdleTimeoutMinutes(10);
  settings.setHighSecurityTOTP(true);
  settings.setAutoUpdateEnabled(false);
  ASSERT_TRUE(s.store.set(SecuritySettings::kAutoUpdateModeKey, "weird").ok());
  EXPECT_EQ(to_json(securitySettingsDetail(settings, true)),
            R"({"idleTimeoutMinutes":10,"highSecurityTOTP":true,"totpEnrolled":true,"autoUpdateEnabled":false,"autoUpdateMode":"weird"})");
}

}  // namespace
}  // namespace quor
