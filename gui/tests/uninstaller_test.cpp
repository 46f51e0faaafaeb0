/*
 * Checks the Uninstaller's confirmation flow. A critical alert asks first, and only its first
 * button leads the worker to run the app's share/uninstall.sh through the privileged runner with
 * --reboot. The runner is called on another thread, so the tests wait on its condition variable or
 * hold its mutex while reading. A missing script gives a second alert, a warning, instead. The
 * last test checks that the worker holds the runner until run returns, even after the Uninstaller
 * object is gone.
 */
#include "gui/uninstaller.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

struct ScriptedAlerts : Alerts {
  std::vector<int> answers;  // the button pressed for each alert in turn
  std::vector<Alert> shown;
  AlertAnswer run(const Alert& alert) override {
    shown.push_back(alert);
    AlertAnswer answer;
    // Answers are used in order. Once they run out, the answer is -1, meaning no button was
    // pressed.
    answer.button = shown.size() <= answers.size() ? answers[shown.size() - 1] : -1;
    return answer;
  }
};

struct RecordingRunner : PrivilegedRunner {
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<std::vector<std::string>> commands;
  // Records each command under the mutex and wakes any waiter.
  Result<int> run(const std::vector<std::string>& command, const CancelFlag&) override {
    std::lock_guard lock(mutex);
    commands.push_back(command);
    ran.notify_all();
    return 126;  // the prompt dismissed: nothing is shown for it
  }
  bool wait_for_one() {
    std::unique_lock lock(mutex);
    // Waits at most ten seconds for a first command and returns false on timeout.
    return ran.wait_for(lock, std::chrono::seconds(10), [&] { return !commands.empty(); });
  }
};

struct Folder {
  TempDir app;
  Folder(bool with_script) {
    ::mkdir((app / "share").c_str(), 0755);
    // The script only needs to exist, so its content is a single shebang line.
    if (with_script) std::ofstream(app / "share/uninstall.sh") << "#!/bin/bash\n";
  }
};

TEST(Uninstaller, ConfirmedRunsTheScriptAsTheAdministratorWithReboot) {
  Folder folder(true);
  ScriptedAlerts alerts;
  alerts.answers = {0};
  auto runner = std::make_shared<RecordingRunner>();
  Uninstaller(alerts, runner, folder.app.path(), "help@example.test").confirmAndUninstall();
  ASSERT_EQ(alerts.shown.size(), 1u);
  const Alert& a = alerts.shown[0];
  EXPECT_EQ(a.style, AlertStyle::Critical);
  EXPECT_EQ(a.message, "Uninstall quor?");
  EXPECT_EQ(a.informative_text,
            "This removes quor completely from this Mac: protection services, the menu bar icon, all configuration, "
            "and every agent shim (your agents' original settings are restored first). Your Mac will restart to "
            "finish the removal. This cannot be undone.");
  EXPECT_EQ(a.buttons, (std::vector<std::string>{"Uninstall and Restart", "Cancel"}));
  // The run happens on the worker thread, so the test waits for it before reading commands.
  ASSERT_TRUE(runner->wait_for_one());
  EXPECT_EQ(runner->commands[0],
            (std::vector<std::string>{"/bin/bash", folder.app / "share/uninstall.sh", "--reboot"}));
}

TEST(Uninstaller, CancelOrEscapeRunsNothing) {
  Folder folder(true);
  // 1 is the Cancel button, and -1 means no button at all.
  for (int answer : {1, -1}) {
    ScriptedAlerts alerts;
    alerts.answers = {answer};
    auto runner = std::make_shared<RecordingRunner>();
    Uninstaller(alerts, runner, folder.app.path(), "help@example.test").confirmAndUninstall();
    EXPECT_EQ(alerts.shown.size(), 1u);
    // Gives any worker a moment to run before checking that nothing was recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(runner->mutex);
    EXPECT_TRUE(runner->commands.empty());
  }
}

TEST(Uninstaller, AMissingScriptSaysSoAndRunsNothing) {
  Folder folder(false);
  ScriptedAlerts alerts;
  // The second answer is for the not-found alert.
  alerts.answers = {0, 0};
  auto runner = std::make_shared<RecordingRunner>();
  Uninstaller(alerts, runner, folder.app.path(), "help@example.test").confirmAndUninstall();
  ASSERT_EQ(alerts.shown.size(), 2u);
  const Alert& a = alerts.shown[1];
  EXPECT_EQ(a.message, "Uninstaller not found");
  EXPECT_EQ(a.informative_text, "The uninstall script is missing from the app. Please contact help@example.test.");
  EXPECT_EQ(a.style, AlertStyle::Warning);
  EXPECT_TRUE(a.buttons.empty());
  std::lock_guard lock(runner->mutex);
  EXPECT_TRUE(runner->commands.empty());
}

// The administrator's prompt is still open when the program ends: the worker
// keeps the runner it uses, and a quit does not wait for the answer.
TEST(Uninstaller, TheWorkerOwnsTheRunnerWhileThePromptIsOpen) {
  struct PromptOpen : PrivilegedRunner {
    std::shared_ptr<std::promise<void>> answered = std::make_shared<std::promise<void>>();
    // The future is shared so that run can wait on it while the test keeps the promise alive
    // through answered.
    std::shared_future<void> answer = answered->get_future().share();
    Result<int> run(const std::vector<std::string>&, const CancelFlag&) override {
      answer.wait();
      return 0;
    }
  };
  Folder folder(true);
  std::weak_ptr<PromptOpen> left;
  std::shared_ptr<std::promise<void>> answered;
  {
    ScriptedAlerts alerts;
    alerts.answers = {0};
    auto runner = std::make_shared<PromptOpen>();
    left = runner;
    answered = runner->answered;
    Uninstaller(alerts, std::move(runner), folder.app.path(), "help@example.test").confirmAndUninstall();
  }
  // The Uninstaller is gone but the runner still lives, so the worker holds its own reference
  // while run waits.
  EXPECT_FALSE(left.expired());
  answered->set_value();
  // Polls for up to ten seconds for the worker to drop the runner after run returns.
  for (int i = 0; i < 1000 && !left.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(left.expired());
}

}  // namespace
}  // namespace quor
