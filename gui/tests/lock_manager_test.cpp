/*
 * Drives the lock manager through fakes: a recording view, scripted alerts and authenticator, a
 * manual main queue on virtual time, and an in-memory secret store read under a fixed clock. Each
 * test calls lock methods or answers the authenticator's oldest pending request. It then checks
 * the overlay, the idle timer, the requests made and the alerts shown. Settings reach the manager
 * through lambdas over the fixture's `minutes` and `two_factor`, so a test can change them between
 * calls and the change counts at the next read. The last test checks which bridge action names
 * pass while locked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "gui/lock_manager.h"
#include "gui/security_settings.h"
#include "gui/tests/gui_test_support.h"
#include "gui/tests/lock_fakes.h"
#include "gui/totp.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using Outcome = OwnerAuthResult::Outcome;

// Counts overlay shows and window presentations, so a test can tell a repeated lock from a single
// one.
class RecordingLockView final : public LockView {
 public:
  void showOverlay() override {
    ++overlay_shows;
    overlay_shown = true;
  }
  void hideOverlay() override { overlay_shown = false; }
  void presentWindow() override { ++presents; }

  bool overlay_shown = true;  // built shown
  int overlay_shows = 0, presents = 0;
};

// Scripted alert answers: button 1 is Cancel on the code prompt, and verify presses button 0 with
// the given text typed in.
const AlertAnswer cancel{1, {}};
AlertAnswer verify(std::string text) { return {0, std::move(text)}; }

// A fixed 20-byte TOTP secret; enrol stores it and current_code derives the expected code from it.
const std::vector<uint8_t> secret(20, 0x42);

class LockManagerTest : public ::testing::Test {
 protected:
  LockManagerTest() {
    // A fixed time keeps the TOTP step, and so current_code, the same for the whole test, since
    // nothing advances this clock.
    clock.seconds = 1700000000;
    // The settings lambdas capture `this`, so the manager sees the current minutes and two_factor
    // at each read, not the values at construction.
    lock = std::make_unique<LockManager>(view, alerts, queue, auth, totp,
                                         LockSettings{[this] { return minutes; }, [this] { return two_factor; }});
  }
  // Puts the secret where the TOTP store looks for it, which makes the owner count as enrolled
  // without any enrolment flow.
  void enrol() { secrets.items[{"local.quor.totp", "primary"}] = secret; }
  std::string current_code() { return generate(secret, static_cast<uint64_t>(totp_step(clock.seconds))); }
  // Start-up: locked at once and asked for authentication.
  void start_locked() {
    lock->lockNow();
    lock->requireAuth();
  }

  // The code prompts that were shown.
  int prompts() {
    int n = 0;
    // Counts by title; warnings() treats every alert without this title as a warning.
    for (const auto& a : alerts.shown) n += a.message == "Two-factor verification";
    return n;
  }
  // Collects message and detail of each non-prompt alert, failing the test if one is not a Warning
  // with the default single button.
  std::vector<std::pair<std::string, std::string>> warnings() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : alerts.shown)
      if (a.message != "Two-factor verification") {
        EXPECT_EQ(a.style, AlertStyle::Warning);
        EXPECT_TRUE(a.buttons.empty());  // one "OK"
        out.emplace_back(a.message, a.informative_text);
      }
    return out;
  }

  RecordingLockView view;
  testing::ScriptedAlerts alerts;
  testing::ManualMainQueue queue;
  testing::ScriptedAuthenticator auth;
  testing::MemorySecretStore secrets;
  testing::FixedClock clock;
  TOTPStore totp{secrets, clock};
  int minutes = 5;
  bool two_factor = false;
  std::unique_ptr<LockManager> lock;
};

TEST_F(LockManagerTest, StartsUnlockedWithTheIdleTimerThenLocksAndAsks) {
  EXPECT_FALSE(lock->isLocked());
  // Five minutes in the fixture gives 300 s until the idle lock.
  EXPECT_EQ(queue.next_due(), 300s);
  start_locked();
  EXPECT_TRUE(lock->isLocked());
  EXPECT_TRUE(view.overlay_shown);
  // Locking cancels the idle timer, so none is left.
  EXPECT_EQ(queue.timer_count(), 0u);
  ASSERT_EQ(auth.reasons.size(), 1u);
  EXPECT_EQ(auth.reasons[0], "Unlock quor to manage agent security settings");
}

TEST_F(LockManagerTest, LockNowWhileLockedChangesNothing) {
  lock->lockNow();
  lock->lockNow();
  // The second lockNow must not show the overlay again.
  EXPECT_EQ(view.overlay_shows, 1);
  EXPECT_EQ(queue.timer_count(), 0u);
}

TEST_F(LockManagerTest, RequireAuthOnlyWhileLockedAndOneAtATime) {
  lock->requireAuth();
  EXPECT_TRUE(auth.reasons.empty());
  lock->lockNow();
  // The second tap and the requireAuth find a request still open and add none.
  lock->unlockTapped();
  lock->unlockTapped();
  lock->requireAuth();
  EXPECT_EQ(auth.reasons.size(), 1u);
}

TEST_F(LockManagerTest, SuccessUnlocksRestartsTheTimerAndRunsFirstUnlockOnce) {
  int first_unlocks = 0;
  lock->onFirstUnlock = [&] { ++first_unlocks; };
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_FALSE(view.overlay_shown);
  // A successful unlock restarts the idle timer with the full 300 s.
  EXPECT_EQ(queue.next_due(), 300s);
  EXPECT_EQ(first_unlocks, 1);

  // A later lock-and-ask cycle must not run onFirstUnlock a second time.
  lock->lockAndPrompt();
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(first_unlocks, 1);
  EXPECT_EQ(secrets.loads, 0);  // two-factor off: the store is not asked
}

TEST_F(LockManagerTest, FailureOrCancelKeepsTheLockWithoutAMessage) {
  start_locked();
  auth.answer(Outcome::Failed);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_EQ(queue.timer_count(), 0u);
  lock->unlockTapped();  // the button starts again
  EXPECT_EQ(auth.reasons.size(), 2u);
}

TEST_F(LockManagerTest, UnavailableAuthenticationKeepsTheLockAndSaysWhy) {
  start_locked();
  auth.answer(Outcome::Unavailable, "Your account has no login password.");
  EXPECT_TRUE(lock->isLocked());
  // The authenticator's reason is followed by the fixed stay-locked sentence.
  EXPECT_EQ(warnings(), (std::vector<std::pair<std::string, std::string>>{
                            {"Authentication not available", "Your account has no login password. quor stays locked."}}));
  lock->unlockTapped();
  EXPECT_EQ(auth.reasons.size(), 2u);
}

TEST_F(LockManagerTest, IdleTimeoutLocksAfterTheFullIntervalAndInputRestartsIt) {
  queue.advance(299s);
  EXPECT_FALSE(lock->isLocked());
  // The first timer was due at 300 s; activity at 299 s moves it to 599 s. The next 299 s reach
  // 598 s without a lock, and the last second locks exactly 300 s after the input.
  lock->noteActivity();
  queue.advance(299s);
  EXPECT_FALSE(lock->isLocked());
  queue.advance(1s);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(view.overlay_shows, 1);
  EXPECT_TRUE(auth.reasons.empty());  // the idle lock does not ask by itself

  lock->noteActivity();  // input while locked starts no timer
  EXPECT_EQ(queue.timer_count(), 0u);
}

TEST_F(LockManagerTest, TimeoutTakenFromTheSettingsAtEachRestart) {
  minutes = 15;
  // Activity restarts the timer with the current setting: 15 minutes gives 900 s.
  lock->noteActivity();
  EXPECT_EQ(queue.next_due(), 900s);
  minutes = 10;
  lock->resetIdleTimer();
  EXPECT_EQ(queue.next_due(), 600s);
  // Restarting replaces the timer instead of adding a second one.
  EXPECT_EQ(queue.timer_count(), 1u);
}

TEST_F(LockManagerTest, ATimerRestartedWhileLockedFiresWithoutEffect) {
  start_locked();
  minutes = 10;
  lock->resetIdleTimer();  // the dashboard changed the time-out
  EXPECT_EQ(queue.next_due(), 600s);
  // The timer fires while locked; the overlay count and the request count show it neither locks
  // again nor asks again.
  queue.advance(600s);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(view.overlay_shows, 1);
  EXPECT_EQ(auth.reasons.size(), 1u);
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
  // The unlock restarts the timer with the changed ten minutes.
  EXPECT_EQ(queue.next_due(), 600s);
}

TEST_F(LockManagerTest, TwoFactorOnAndEnrolledAsksForACodeAfterAuthentication) {
  two_factor = true;
  enrol();
  alerts.answers = {cancel};
  start_locked();
  auth.answer(Outcome::Success);
  // The window is brought forward once before the code prompt.
  EXPECT_EQ(view.presents, 1);
  ASSERT_EQ(alerts.shown.size(), 1u);
  const Alert& prompt = alerts.shown[0];
  EXPECT_EQ(prompt.message, "Two-factor verification");
  EXPECT_EQ(prompt.informative_text, "Enter the 6-digit code from your authenticator app.");
  EXPECT_EQ(prompt.style, AlertStyle::Informational);
  EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Verify", "Cancel"}));
  ASSERT_TRUE(prompt.text_field.has_value());
  EXPECT_EQ(prompt.text_field->placeholder, "123456");
  EXPECT_EQ(prompt.text_field->text, "");
  EXPECT_EQ(prompt.text_field->width, 220);
  EXPECT_EQ(prompt.text_field->height, 24);
  EXPECT_TRUE(lock->isLocked());

  // The next attempt starts again with device-owner authentication.
  alerts.answers = {verify("  " + current_code() + "\t")};
  // After the cancel the lock needs owner authentication again before the prompt. The code is then
  // typed with leading spaces and a trailing tab, which the check must ignore.
  lock->unlockTapped();
  // No prompt appears until the owner authentication succeeds.
  EXPECT_EQ(prompts(), 1);
  ASSERT_EQ(auth.reasons.size(), 2u);
  auth.answer(Outcome::Success);
  EXPECT_EQ(prompts(), 2);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(LockManagerTest, AWrongCodeKeepsTheLockWithTheIncorrectCodeAlert) {
  two_factor = true;
  enrol();
  // Picks a six-digit code unlike the current one, so the check cannot pass by chance.
  std::string wrong = current_code() == "000000" ? "111111" : "000000";
  alerts.answers = {verify(wrong)};
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(warnings(), (std::vector<std::pair<std::string, std::string>>{
                            {"Incorrect code", "That code did not match. quor stays locked."}}));
  lock->unlockTapped();
  EXPECT_EQ(auth.reasons.size(), 2u);
}

TEST_F(LockManagerTest, AUsedCodeDoesNotUnlockAgain) {
  two_factor = true;
  enrol();
  std::string code = current_code();
  // The same code is typed twice while the clock stays at the same time.
  alerts.answers = {verify(code), verify(code)};
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
  lock->lockAndPrompt();
  auth.answer(Outcome::Success);
  // The second use of the code is refused, so a replayed code keeps the lock.
  EXPECT_TRUE(lock->isLocked());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].first, "Incorrect code");
}

TEST_F(LockManagerTest, AnUnreadableSettingsFileStillAsksForTheCodeOfAnEnrolledSecret) {
  testing::SettingsInTempHome s;
  testing::CapturedGuiLog log;
  // A directory at the settings file's path makes the file unreadable.
  ASSERT_EQ(create_directories(s.store.path(), 0700), 0);  // a folder where the file belongs
  SecuritySettings settings(s.store);
  // The switch is read from the unreadable store. It reads as on there, so the enrolled secret is
  // still asked for.
  lock = std::make_unique<LockManager>(
      view, alerts, queue, auth, totp,
      LockSettings{[&] { return settings.idleTimeoutMinutes(); }, [&] { return settings.highSecurityTOTP(); }});
  enrol();
  alerts.answers = {cancel};
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_EQ(prompts(), 1);
  EXPECT_TRUE(lock->isLocked());
  // `settings` is local to this test, while the fixture would destroy the manager only after it is
  // gone.
  lock.reset();  // it reads `settings`
}

TEST_F(LockManagerTest, TwoFactorOnButNotEnrolledUnlocksWithAuthenticationAlone) {
  two_factor = true;
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
  // No prompt and no warning appear when no secret is stored.
  EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(LockManagerTest, AFailingSecretStoreKeepsTheLockWhenTwoFactorIsOn) {
  two_factor = true;
  enrol();
  // The load error's text is quoted inside the warning below.
  secrets.fail_load = true;
  start_locked();
  auth.answer(Outcome::Success);
  EXPECT_TRUE(lock->isLocked());
  EXPECT_EQ(prompts(), 0);
  EXPECT_EQ(warnings(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Two-factor code cannot be checked",
                 "The two-factor secret could not be read from the keyring (The keyring is locked). quor stays locked."}}));
  lock->unlockTapped();
  EXPECT_EQ(auth.reasons.size(), 2u);

  two_factor = false;  // with the switch off the store does not matter
  // The switch is read when the answer arrives, not when the request was made.
  auth.answer(Outcome::Success);
  EXPECT_FALSE(lock->isLocked());
}

TEST_F(LockManagerTest, AReplyAfterTheManagerIsGoneIsDropped) {
  start_locked();
  lock.reset();
  // The answer reaches its callback after the manager is destroyed; the view keeps its overlay and
  // no timer starts.
  auth.answer(Outcome::Success);
  EXPECT_TRUE(view.overlay_shown);
  EXPECT_EQ(queue.timer_count(), 0u);
}

TEST(LockedBridge, OnlyFourActionsPassWhileLocked) {
  for (const char* allowed : {"getSecuritySettings", "getReleaseInfo", "lockNow", "hideWindow"})
    EXPECT_TRUE(actionAllowedWhileLocked(allowed)) << allowed;
  // The match is exact: a different case, a trailing space or an empty name are all refused.
  for (const char* refused : {"setHighSecurity", "setIdleTimeout", "setAutoUpdate", "openURL", "update",
                              "checkForUpdate", "uninstall", "LockNow", "lockNow ", ""})
    EXPECT_FALSE(actionAllowedWhileLocked(refused)) << refused;
}

}  // namespace
}  // namespace quor
