/*
 * Exercises UpdateChecker against test fakes: a ManualMainQueue that holds posted work and timers
 * until the test runs or advances them, a ScriptedHttpClient that replays queued answers and
 * records each request, RecordingAlerts that replies with scripted button indices, and a
 * RecordingDelegate that captures events and install requests. make() wires these into an
 * UpdateContext whose worker runs work inline, so a check's request goes out during the call while
 * its outcome lands only after queue.run_posted(). The tests cover the request's shape, the
 * 24-hour timer, version-comparison outcomes, rejection of anything but a verified appcast, and a
 * checker destroyed before its result arrives.
 */
#include "gui/update_checker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "gui/tests/appcast_signer.h"
#include "gui/tests/lock_fakes.h"
#include "gui/tests/update_test_doubles.h"

namespace quor {
namespace {

using testing::AppcastSigner;
using testing::ManualMainQueue;
using testing::RecordingAlerts;
using testing::ScriptedHttpClient;

// Fixed digest that is signed into every appcast and expected back unchanged in the delegate's
// install record.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUrl = "https://updates.example/releases/quor-2.0.0.deb";

// Records every event and install the checker hands over; enabled and mode are the
// automatic-update setting the checker reads when it decides.
class RecordingDelegate final : public UpdateCheckerDelegate {
 public:
  bool enabled = true;
  std::string mode = "notify";
  std::vector<std::pair<std::string, std::string>> events;  // name, JSON detail
  std::vector<std::pair<std::string, std::string>> installs;
  std::string appcastKey;  // the root side checks the release with it

  bool autoUpdateEnabled() override { return enabled; }
  std::string autoUpdateMode() override { return mode; }
  void sendEvent(std::string_view event, const Json& detail) override {
    events.emplace_back(std::string(event), to_json(detail));
  }
  // The EXPECT fails if the checker passes on a release that differs in any signed field from what
  // the signer produced, because appcastKey is the same key make() gives the checker.
  void downloadAndInstallUpdate(const Appcast& release) override {
    // The release goes on as it was signed, or the root side refuses it.
    EXPECT_TRUE(appcast_signature_valid(release, appcastKey));
    installs.emplace_back(release.url, release.sha256);
  }
};

// Collects logged lines under a mutex; take() returns and clears them under the same lock, so each
// take() sees only lines logged since the previous one.
class LogLines {
 public:
  void operator()(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class UpdateCheckerTest : public ::testing::Test {
 protected:
  // The delegate's key is set on every make(), because tests reassign delegate wholesale and that
  // clears appcastKey. The server's host, key and CA path decide the appcast URL and the request's
  // ca_file checked below.
  UpdateChecker make(std::string currentVersion = "1.10.21") {
    delegate.appcastKey = signer.public_key_base64();
    return UpdateChecker(UpdateContext{queue, http, alerts, [](std::function<void()> work) { work(); },
                                       [this](std::string_view line) { log(line); }, {}},
                         UpdateServer{"updates.example", signer.public_key_base64(), "/etc/test-ca.pem"},
                         std::move(currentVersion), delegate);
  }
  // Serialized, signed appcast for the given version with the fixed kUrl and kSha, ready to serve
  // as an HTTP body.
  std::string appcast(const std::string& version, std::vector<std::string> notes = {}) {
    return to_json(signer.document(version, kUrl, kSha, std::move(notes)));
  }

  AppcastSigner signer;
  ManualMainQueue queue;
  ScriptedHttpClient http;
  RecordingAlerts alerts;
  RecordingDelegate delegate;
  LogLines log;
};

TEST_F(UpdateCheckerTest, FetchesTheAppcastFreshFromTheUpdateServer) {
  auto checker = make();
  http.answer(200, appcast("1.10.21"));
  checker.checkNow(true, false);
  queue.run_posted();
  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& request = http.requests[0];
  EXPECT_EQ(request.url, "https://updates.example/releases/appcast.json");
  EXPECT_EQ(request.timeout, std::chrono::seconds(20));
  EXPECT_TRUE(request.bypass_cache);
  EXPECT_EQ(request.ca_file, "/etc/test-ca.pem");
  EXPECT_EQ(request.body_fd, -1);
  EXPECT_EQ(checker.appcastURL(), request.url);
}

// Trace: with the setting off, start() makes no request and arms one 24-hour timer; at 24h the
// setting is still off, so nothing is fetched; the setting is turned on, and the next firing at
// 48h fetches. The setting is therefore read each time the timer fires, not once when it is armed.
TEST_F(UpdateCheckerTest, StartChecksThenEvery24HoursWhileAutomaticUpdatesAreOn) {
  {
    auto checker = make();
    delegate.enabled = false;
    checker.start();
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(queue.timer_count(), 1u);
    EXPECT_EQ(queue.next_due(), std::chrono::milliseconds(std::chrono::hours(24)));
    queue.advance(std::chrono::hours(24));
    EXPECT_TRUE(http.requests.empty());
    delegate.enabled = true;
    queue.advance(std::chrono::hours(23));
    EXPECT_TRUE(http.requests.empty());
    queue.advance(std::chrono::hours(1));
    EXPECT_EQ(http.requests.size(), 1u);
    // A user's check runs whatever the setting says.
    delegate.enabled = false;
    // A user-initiated check is sent at once, even with the setting off.
    checker.checkNow(true);
    EXPECT_EQ(http.requests.size(), 2u);
  }
  // The checker took its timer with it.
  EXPECT_EQ(queue.timer_count(), 0u);
  delegate.enabled = true;
  auto checker = make();
  checker.start();
  EXPECT_EQ(http.requests.size(), 3u);
}

// prompt is checkNow's second argument; answers are alert button indices, with -1 meaning the
// alert was closed.
struct OutcomeCase {
  const char* name;
  const char* appcastVersion;
  const char* mode;
  bool userInitiated;
  bool prompt;
  std::vector<int> answers;
  // What follows:
  bool updateAvailable;
  std::vector<std::string> alertMessages;
  bool installs;
};

TEST_F(UpdateCheckerTest, ReportsTheReleaseAndAsksOrInstallsAsTheCheckSays) {
  const OutcomeCase cases[] = {
      {"newer, timer check, Install Update", "1.11", "notify", false, true, {0}, true,
       {"Update available: quor 1.11"}, true},
      {"newer, user check, Later", "1.11", "notify", true, true, {1}, true, {"Update available: quor 1.11"}, false},
      {"newer, alert closed", "1.11", "notify", true, true, {-1}, true, {"Update available: quor 1.11"}, false},
      {"newer, silent, timer check", "2", "silent", false, true, {}, true, {}, true},
      {"newer, silent, user check", "2", "silent", true, true, {}, true, {}, true},
      {"newer, mode other than silent asks", "2", "Silent", false, true, {1}, true, {"Update available: quor 2"},
       false},
      {"newer, getReleaseInfo", "1.11", "notify", true, false, {}, true, {}, false},
      {"same, user check", "1.10.21", "notify", true, true, {0}, false, {"quor is up to date"}, false},
      {"same, timer check", "1.10.21.0", "notify", false, true, {}, false, {}, false},
      {"older, user check", "1.9", "silent", true, true, {0}, false, {"quor is up to date"}, false},
      {"same, getReleaseInfo", "1.10.21", "notify", true, false, {}, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the delegate and the alerts per case keeps their counts per case; http keeps its
    // earlier requests, but each case queues exactly one answer.
    delegate = RecordingDelegate();
    alerts = RecordingAlerts();
    delegate.mode = c.mode;
    alerts.answers.assign(c.answers.begin(), c.answers.end());
    auto checker = make();
    http.answer(200, appcast(c.appcastVersion, {"Faster start"}));
    checker.checkNow(c.userInitiated, c.prompt);
    queue.run_posted();

    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].first, "releaseInfo");
    // The detail lists version, notes, updateAvailable and currentVersion, in that order.
    EXPECT_EQ(delegate.events[0].second, std::string(R"({"version":")") + c.appcastVersion +
                                             R"(","notes":["Faster start"],"updateAvailable":)" +
                                             (c.updateAvailable ? "true" : "false") +
                                             R"(,"currentVersion":"1.10.21"})");
    std::vector<std::string> messages;
    for (const auto& a : alerts.shown) messages.push_back(a.message);
    EXPECT_EQ(messages, c.alertMessages);
    if (c.installs) EXPECT_EQ(delegate.installs, (std::vector<std::pair<std::string, std::string>>{{kUrl, kSha}}));
    else EXPECT_TRUE(delegate.installs.empty());
  }
  // A verified appcast logs nothing on any path.
  EXPECT_TRUE(log.take().empty());
}

TEST_F(UpdateCheckerTest, TheUpToDateAlertNamesTheAppcastsVersion) {
  auto checker = make();
  http.answer(200, appcast("1.10.21.0"));
  checker.checkNow(true);
  queue.run_posted();
  ASSERT_EQ(alerts.shown.size(), 1u);
  // The text names the appcast's version string as served, not the running version.
  EXPECT_EQ(alerts.shown[0].informative_text, "You are running the latest version (1.10.21.0).");
}

TEST_F(UpdateCheckerTest, AnythingButAVerifiedAppcastEndsQuietly) {
  Json unsigned_doc = signer.document("9.0", kUrl, kSha);
  // Changing url after signing leaves a document whose signature no longer covers its contents.
  unsigned_doc.set("url", Json("https://elsewhere.example/evil.deb"));
  const struct {
    const char* name;
    std::function<void(ScriptedHttpClient&)> script;
    bool logsInvalidSignature;
  } cases[] = {
      {"request failed", [](ScriptedHttpClient& h) { h.fail_with(Error("Could not connect to server")); }, false},
      {"empty body", [](ScriptedHttpClient& h) { h.answer(200, ""); }, false},
      {"not JSON", [](ScriptedHttpClient& h) { h.answer(200, "<html>maintenance</html>"); }, false},
      {"not an object", [](ScriptedHttpClient& h) { h.answer(200, "[1]"); }, false},
      {"a key missing", [](ScriptedHttpClient& h) { h.answer(200, R"({"version":"9","url":"u","sha256":"s"})"); },
       false},
      {"changed after signing", [&](ScriptedHttpClient& h) { h.answer(200, to_json(unsigned_doc)); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each script runs once through checkNow and once through installVerifiedUpdate, so the
    // invalid-signature line is expected twice, while transport and parse failures log nothing.
    for (bool installAtOnce : {false, true}) {
      auto checker = make();
      c.script(http);
      if (installAtOnce) checker.installVerifiedUpdate();
      else checker.checkNow(true, true);
      queue.run_posted();
    }
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(delegate.installs.empty());
    std::vector<std::string> expected;
    if (c.logsInvalidSignature)
      expected.assign(2, "appcast signature INVALID - ignoring update");
    EXPECT_EQ(log.take(), expected);
  }
}

TEST_F(UpdateCheckerTest, OnlyTheBodyCountsNotTheStatus) {
  auto checker = make();
  // Even a 404 body is parsed and reported when it is a valid, signed appcast.
  http.answer(404, appcast("2.0"));
  checker.checkNow(true, false);
  queue.run_posted();
  EXPECT_EQ(delegate.events.size(), 1u);
}

// installVerifiedUpdate installs a newer release without an alert even in notify mode. When the
// release is not newer, it shows the up-to-date alert instead, whatever the setting says.
TEST_F(UpdateCheckerTest, TheDashboardsUpdateInstallsOnlyANewerVerifiedRelease) {
  auto checker = make();
  delegate.mode = "notify";
  http.answer(200, appcast("2.0"));
  checker.installVerifiedUpdate();
  queue.run_posted();
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_EQ(delegate.installs, (std::vector<std::pair<std::string, std::string>>{{kUrl, kSha}}));
  EXPECT_EQ(http.requests.back().url, "https://updates.example/releases/appcast.json");

  delegate.installs.clear();
  delegate.enabled = false;  // the user asked: the setting does not matter
  http.answer(200, appcast("1.10.21"));
  checker.installVerifiedUpdate();
  queue.run_posted();
  EXPECT_TRUE(delegate.installs.empty());
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "quor is up to date");
}

// An empty built-in version becomes 0.0.0. All four checks are issued before their answers are
// delivered; answers map to requests in order, and only 0.0.1 counts as newer.
TEST_F(UpdateCheckerTest, WithoutABuiltInVersionTheRunningVersionIs000) {
  auto checker = make("");
  EXPECT_EQ(checker.currentVersion(), "0.0.0");
  for (const char* version : {"0.0.1", "0.0.0", "0.0.-1", "beta"}) {
    http.answer(200, appcast(version));
    checker.checkNow(true, false);
  }
  queue.run_posted();
  ASSERT_EQ(delegate.events.size(), 4u);
  const char* available[] = {"true", "false", "false", "false"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NE(delegate.events[i].second.find(std::string("\"updateAvailable\":") + available[i] +
                                             ",\"currentVersion\":\"0.0.0\""),
              std::string::npos)
        << delegate.events[i].second;
}

// The checker is destroyed before its posted result runs; delivering that result afterwards must
// raise no event and no alert.
TEST_F(UpdateCheckerTest, ACheckOutlivedByItsCheckerEndsWithoutEffect) {
  http.answer(200, appcast("2.0"));
  {
    auto checker = make();
    checker.checkNow(true);
  }
  queue.run_posted();
  EXPECT_TRUE(delegate.events.empty());
  EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
}  // namespace quor
