/*
 * Tests StatusBarManager with a queue on virtual time and an icon factory that keeps the menu spec
 * and event channel. Health probes are answered from the fixture, and launch-agent changes run
 * against ToolStandIns' tools placed first on PATH. A probe runs at once on the calling thread,
 * but its result reaches the icon only when the test runs the posted work. Menu choices go through
 * the event channel and are awaited with runNextPosted. Tests check rows, colours, tooltips, the
 * systemctl commands run and that teardown stops everything.
 */
#include "gui/status_bar_manager.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "desktop/testing/recording_status_icon.h"
#include "gui/tests/gui_test_support.h"
#include "gui/tests/tool_stand_ins.h"

namespace quor {
namespace {

using testing::PathFirst;
using testing::RecordingStatusIcon;
using testing::TempDir;
using testing::TempHome;
using testing::ToolStandIns;

// Posts from any thread; the test runs them, and the timers in virtual time.
class TestQueue final : public MainQueue {
 public:
  // Wakes runNextPosted, which may be waiting for a post made on another thread.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    ready_.notify_all();
  }
  TimerId add_timer(std::chrono::milliseconds period, std::function<bool()> tick) override {
    // A new timer's first firing is one full period away.
    timers_[next_] = {period, period, std::move(tick)};
    return next_++;
  }
  void cancel_timer(TimerId id) override { timers_.erase(id); }

  // Drains the queue, including tasks posted by earlier tasks, with the lock released while each
  // runs so it can post more.
  void runPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  // Waits for work from another thread, then runs what is there.
  bool runNextPosted() {
    {
      std::unique_lock lock(mutex_);
      // Gives up after ten seconds, so a missing post fails the test instead of hanging it.
      if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return !posted_.empty(); })) return false;
    }
    runPosted();
    return true;
  }
  void advance(std::chrono::milliseconds by) {
    // Loops over a copy so a tick that cancels timers cannot break the loop. With a 5000 ms
    // period, 4999 ms leaves 1 ms. Then 1 ms fires once and leaves 5000, and 10000 ms fires at
    // 5000 and 10000, leaving 5000.
    for (auto& [id, timer] : std::map(timers_)) {
      auto left = timer.left;
      while (left <= by && timers_.count(id)) {
        // A tick returning false ends its timer.
        if (!timer.tick()) timers_.erase(id);
        left += timer.period;
      }
      // Keeps the time still left after this advance for the next call.
      if (timers_.count(id)) timers_[id].left = left - by;
    }
  }
  size_t timers() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::milliseconds left{};
    std::chrono::milliseconds period{};
    std::function<bool()> tick;
  };
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, Timer> timers_;
  TimerId next_ = 1;
};

// Hands the calls on to a recorder the test keeps, and notes its own end.
class ForwardingIcon final : public StatusIcon {
 public:
  ForwardingIcon(RecordingStatusIcon& to, bool& gone) : to_(to), gone_(gone) {}
  // Lets a test see that teardown destroyed the icon.
  ~ForwardingIcon() override { gone_ = true; }
  void set_image(const RgbaImage& image) override { to_.set_image(image); }
  void set_tooltip(std::string_view text) override { to_.set_tooltip(text); }
  void set_item_text(const MenuPath& path, std::string_view text) override { to_.set_item_text(path, text); }

 private:
  RecordingStatusIcon& to_;
  bool& gone_;
};

// One pixel of the colour, so a test sees which colour was drawn.
RgbaImage swatch(const StatusColor& c) {
  // Maps 0 to 1 onto 0 to 255 with rounding, e.g. 0.5 gives 127.5 + 0.5 = 128.
  auto byte = [](double v) { return static_cast<std::uint8_t>(v * 255 + 0.5); };
  return {1, 1, {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)}};
}

class StatusBarManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<StatusBarManager> make(bool withItem = true) {
    // Forms are rooted in the temporary home and app folder, so the unit file lands under this
    // test's home.
    auto agents = std::make_shared<LaunchAgents>(
        linuxLaunchAgentForms(home.path(), app.path()),
        GatewayHooks{[] { return std::optional<std::string>("/opt/quor/bin/quor"); }, [] {}});
    StatusBarHooks hooks{queue,
                         [this](std::function<void()> work) {
                           // Counts the probe and runs it at once on the caller's thread.
                           ++probes;
                           work();
                         },
                         [this] { return healthy; },
                         [this] { ++shown; },
                         [this] { ++quits; }};
    return std::make_unique<StatusBarManager>(
        hooks, agents,
        [this, withItem](StatusIconSpec s, MenuEventChannel& channel) -> std::unique_ptr<StatusIcon> {
          spec = std::move(s);
          events = &channel;
          if (!withItem) return nullptr;
          return std::make_unique<ForwardingIcon>(icon, iconGone);
        },
        swatch);
  }
  std::string unitFile() { return home.path() + "/.config/systemd/user/com.quor.gateway.service"; }
  // The row shows the last text the icon was given, else its built text; switchTitle does the same
  // for row 10.
  std::string statusLine() { return icon.texts.count({1}) ? icon.texts[{1}] : spec.menu[1].text; }
  std::string switchTitle() { return icon.texts.count({10}) ? icon.texts[{10}] : spec.menu[10].text; }
  // Chooses a menu item as the desktop would and runs what it posts.
  void choose(std::string_view id) {
    // The pushed event arrives as a post, which runNextPosted waits for and runs.
    events->push(std::string(id));
    ASSERT_TRUE(queue.runNextPosted());
  }

  TempHome home;
  TempDir app{"quor-app"};
  ToolStandIns tools;
  PathFirst path{tools.dir()};
  testing::CapturedGuiLog log;
  TestQueue queue;
  RecordingStatusIcon icon;
  bool iconGone = false;
  StatusIconSpec spec;
  MenuEventChannel* events = nullptr;
  bool healthy = false;
  int probes = 0, shown = 0, quits = 0;
};

TEST_F(StatusBarManagerTest, TheItemStartsNotConnectedWithItsThirteenRows) {
  auto manager = make();
  manager->setup();
  using E = MenuEntry;
  EXPECT_EQ(spec.menu, (std::vector<MenuEntry>{
                           E::disabled("quor Agent Protection"),
                           E::disabled("Status: Starting..."),
                           E::separator(),
                           E::item("Open quor GUI", "open").with_shortcut("o"),
                           E::separator(),
                           E::disabled("Menu bar icon:"),
                           E::disabled("  \u25CF  Teal  - Protected & current"),
                           E::disabled("  \u25CF  Amber - Update available"),
                           E::disabled("  \u25CF  Grey  - Not connected"),
                           E::separator(),
                           E::item("Enable Start on Login", "start-at-login"),
                           E::separator(),
                           E::item("Quit quor", "quit").with_shortcut("q"),
                       }));
  // The item is built grey before any probe answers.
  EXPECT_EQ(spec.image, swatch(kNotConnectedGrey));
  EXPECT_EQ(spec.tooltip,
            "quor: Not connected. The quor service is not reachable, so you are not protected right now.");
  // The first check was queued at once; its answer shows on the main loop.
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(icon.texts.empty());
  // Running the posted answer sets the status row; the switch row keeps its built text.
  queue.runPosted();
  EXPECT_EQ(statusLine(), "Status: Not Connected");
  EXPECT_EQ(switchTitle(), "Enable Start on Login");
}

TEST_F(StatusBarManagerTest, TheSwitchStartsAsTheServiceFileIs) {
  std::filesystem::create_directories(home.path() + "/.config/systemd/user");
  std::ofstream(unitFile()) << "[Unit]\n";
  auto manager = make();
  manager->setup();
  // An existing unit file counts as installed, so the switch offers to disable.
  EXPECT_EQ(spec.menu[10].text, "Disable Start on Login");
}

TEST_F(StatusBarManagerTest, EveryFiveSecondsTheColourTooltipAndStatusFollowTheGateway) {
  auto manager = make();
  healthy = true;
  manager->setup();
  queue.runPosted();
  EXPECT_TRUE(manager->isHealthy());
  EXPECT_EQ(icon.images.back(), swatch(kProtectedTeal));
  EXPECT_EQ(icon.tooltips.back(), "quor: Protected and current. Your MCP tool calls are being intercepted at the shim.");
  EXPECT_EQ(statusLine(), "Status: Protected & current");

  healthy = false;
  // One millisecond short of the period runs no probe; the next millisecond runs the second one.
  queue.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(probes, 1);
  queue.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(probes, 2);
  queue.runPosted();
  EXPECT_FALSE(manager->isHealthy());
  EXPECT_EQ(icon.images.back(), swatch(kNotConnectedGrey));
  EXPECT_EQ(icon.tooltips.back(),
            "quor: Not connected. The quor service is not reachable, so you are not protected right now.");
  EXPECT_EQ(statusLine(), "Status: Not Connected");
  // Ten more seconds give two more probes.
  queue.advance(std::chrono::milliseconds(10000));
  EXPECT_EQ(probes, 4);
}

TEST_F(StatusBarManagerTest, OutOfDateTurnsOnlyAHealthyStateAmber) {
  auto manager = make();
  manager->setup();
  queue.runPosted();
  manager->setOutOfDate(true);
  // Out of date changes nothing while the gateway is not connected.
  EXPECT_EQ(icon.images.back(), swatch(kNotConnectedGrey));
  EXPECT_EQ(statusLine(), "Status: Not Connected");

  healthy = true;
  // The next timed probe finds the gateway healthy and, with the out-of-date flag set, draws
  // amber.
  queue.advance(StatusBarManager::kHealthPeriod);
  queue.runPosted();
  EXPECT_EQ(icon.images.back(), swatch(kUpdateAmber));
  EXPECT_EQ(icon.tooltips.back(),
            "quor: Update available. You are protected, but a newer version exists. Update to stay best protected.");
  EXPECT_EQ(statusLine(), "Status: Update available");

  manager->setOutOfDate(false);  // redrawn at once with the last result
  EXPECT_EQ(icon.images.back(), swatch(kProtectedTeal));
  EXPECT_EQ(statusLine(), "Status: Protected & current");
}

TEST_F(StatusBarManagerTest, TheSwitchInstallsAndRemovesTheServiceAndSaysSo) {
  auto manager = make();
  manager->setup();
  queue.runPosted();
  healthy = true;

  // Choosing the switch installs the unit through the systemctl found first on PATH.
  choose("start-at-login");
  EXPECT_TRUE(manager->launchAgentInstalled());
  EXPECT_EQ(switchTitle(), "Disable Start on Login");
  // The status line follows a fresh probe; the icon waits for the timer.
  EXPECT_EQ(statusLine(), "Status: Protected & current");
  EXPECT_EQ(icon.images.back(), swatch(kNotConnectedGrey));
  // isHealthy and the icon follow only the timed probe, which has not run again.
  EXPECT_FALSE(manager->isHealthy());

  choose("start-at-login");
  EXPECT_FALSE(manager->launchAgentInstalled());
  EXPECT_EQ(switchTitle(), "Enable Start on Login");
  // Install reloads, then enables with --now; removal disables with --now, then reloads.
  EXPECT_EQ(tools.runs(), (std::vector<std::string>{
                              "systemctl [--user] [daemon-reload]",
                              "systemctl [--user] [enable] [--now] [com.quor.gateway.service]",
                              "systemctl [--user] [disable] [--now] [com.quor.gateway.service]",
                              "systemctl [--user] [daemon-reload]",
                          }));
}

TEST_F(StatusBarManagerTest, OpenAndQuit) {
  auto manager = make();
  manager->setup();
  queue.runPosted();
  choose("open");
  EXPECT_EQ(shown, 1);
  choose("quit");
  EXPECT_EQ(quits, 1);
}

TEST_F(StatusBarManagerTest, AfterTeardownTheItemIsGoneAndNoChecksRun) {
  auto manager = make();
  manager->setup();
  queue.runPosted();
  size_t drawn = icon.images.size();
  manager->teardown();
  // Teardown destroys the icon and cancels every timer.
  EXPECT_TRUE(iconGone);
  EXPECT_EQ(queue.timers(), 0u);
  queue.advance(std::chrono::seconds(20));
  queue.runPosted();
  // No probe beyond the first runs after teardown, and nothing more is drawn.
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(icon.images.size(), drawn);
}

TEST_F(StatusBarManagerTest, WithoutAStatusAreaTheChecksStillRun) {
  // The factory returns no icon, yet probes, the out-of-date flag and the switch must all still
  // work.
  auto manager = make(false);
  healthy = true;
  manager->setup();
  queue.runPosted();
  EXPECT_TRUE(manager->isHealthy());
  manager->setOutOfDate(true);
  manager->toggleLaunchAgent();
  queue.runPosted();
  EXPECT_TRUE(manager->launchAgentInstalled());
  manager->teardown();
}

}  // namespace
}  // namespace quor
