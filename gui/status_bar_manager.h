#pragma once
// quor-gui's status-bar item: a ring-and-tick icon whose colour and tooltip
// say whether the gateway answers /health, and a menu with the status line,
// the colour legend, the start-at-login switch, "Open quor GUI" and "Quit
// quor". The gateway is probed every 5 s on a worker (a gateway that accepts
// and never answers cannot hold up the main loop); everything the user sees
// changes on the main loop.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/main_queue.h"
#include "desktop/menu_events.h"
#include "desktop/rgba_image.h"
#include "desktop/running_work.h"
#include "desktop/status_icon.h"
#include "gui/app_parts.h"
#include "gui/launch_agents.h"
#include "gui/status_bar_menu.h"

namespace quor {

struct StatusBarHooks {
  MainQueue& queue;
  // Runs work on a worker thread.
  std::function<void(std::function<void()>)> runInBackground;
  // The gateway's health probe; blocks up to 2 s. Called on workers only.
  std::function<bool()> isRunning;
  std::function<void()> showWindow;
  std::function<void()> quitApp;
};

// Makes the item in the desktop's status area; null when there is none to be
// had (the reason is the maker's to log).
using StatusItemMaker = std::function<std::unique_ptr<StatusIcon>(StatusIconSpec spec, MenuEventChannel& events)>;
// Draws the icon in a colour.
using StatusIconDrawer = std::function<RgbaImage(const StatusColor& color)>;

class StatusBarManager final : public StatusBarControl {
 public:
  static constexpr std::chrono::milliseconds kHealthPeriod{5000};

  StatusBarManager(StatusBarHooks hooks, std::shared_ptr<LaunchAgents> agents, StatusItemMaker makeItem,
                   StatusIconDrawer createStatusIcon);
  ~StatusBarManager() override;
  StatusBarManager(const StatusBarManager&) = delete;
  StatusBarManager& operator=(const StatusBarManager&) = delete;

  // Draws a healthy state in amber with its own texts while set; nothing
  // sets it yet.
  void setOutOfDate(bool outOfDate);
  // Shows the item in the not-connected state, starts the 5 s timer and
  // queues the first check at once.
  void setup() override;
  // Probes on a worker; icon and texts follow on the main loop.
  void checkHealth();
  void updateIcon(bool healthy);
  void updateStatusText(bool healthy);
  RgbaImage createStatusIcon(const StatusColor& color) const { return draw_(color); }

  bool launchAgentInstalled() override { return agents_->launchAgentInstalled(); }
  std::string launchAgentPath() const { return agents_->launchAgentPath(); }
  void installLaunchAgent() override { agents_->installLaunchAgent(); }
  void removeLaunchAgent() { agents_->removeLaunchAgent(); }
  // The menu's switch: removes or installs the gateway's service, shows the
  // new title at once and the status line after a fresh probe.
  void toggleLaunchAgent();

  // Stops the timer and removes the item; later results change nothing.
  // Waits for a probe still under way (at most its 2 s), so none outlives
  // the gateway handle it uses when the program ends.
  void teardown() override;

  bool isHealthy() const { return isHealthy_; }

 private:
  void onMenuItem(const std::string& id);
  void updateLoginSwitch();
  void probeThen(std::function<void(StatusBarManager&, bool healthy)> then);

  StatusBarHooks hooks_;
  std::shared_ptr<LaunchAgents> agents_;
  StatusItemMaker makeItem_;
  StatusIconDrawer draw_;
  StatusBarMenu menu_;
  std::unique_ptr<StatusIcon> statusItem_;
  std::optional<MainQueue::TimerId> healthTimer_;
  MenuEventChannel events_;
  std::thread eventThread_;
  bool isHealthy_ = false;
  bool outOfDate_ = false;
  // Work handed to workers and the main loop holds this weakly.
  std::shared_ptr<StatusBarManager*> self_;
  RunningWork probes_;
};

}  // namespace quor
