/*
 * Builds the status-bar item and its menu in setup(), then keeps the icon, tooltip, status line
 * and login switch in step with gateway health probes that run off the main loop. Each probe goes
 * through probeThen: the background hook calls isRunning, and the answer is posted to the main
 * queue, where it is applied only while a weak copy of self_ still locks. Menu choices arrive on a
 * thread of their own that reads the event channel and posts each id to the main queue. teardown()
 * cancels the timer, drops the item, closes the channel, joins that thread and then waits for any
 * tracked probes.
 */
#include "gui/status_bar_manager.h"

#include <system_error>

#include "gui/gui_log.h"

namespace quor {

StatusBarManager::StatusBarManager(StatusBarHooks hooks, std::shared_ptr<LaunchAgents> agents,
                                   StatusItemMaker makeItem, StatusIconDrawer createStatusIcon)
    : hooks_(std::move(hooks)),
      agents_(std::move(agents)),
      makeItem_(std::move(makeItem)),
      draw_(std::move(createStatusIcon)),
      self_(std::make_shared<StatusBarManager*>(this)) {}

StatusBarManager::~StatusBarManager() { teardown(); }

void StatusBarManager::setOutOfDate(bool outOfDate) {
  // Redraws with the last probed health; no new probe is started here.
  outOfDate_ = outOfDate;
  updateIcon(isHealthy_);
  updateStatusText(isHealthy_);
}

void StatusBarManager::setup() {
  // The menu comes first because the item is made from its entries; the switch title follows
  // whether the service is installed right now.
  menu_ = statusBarMenu(agents_->launchAgentInstalled());
  // healthy is false here, so the item starts grey with the not-connected texts until the first
  // probe answers.
  StatusLook look = statusLook(false, outOfDate_);
  statusItem_ = makeItem_(StatusIconSpec{"quor-gui", "quor", draw_(look.color), std::string(look.tooltip),
                                         menu_.entries},
                          events_);
  std::weak_ptr<StatusBarManager*> weak = self_;
  MainQueue& queue = hooks_.queue;
  // With no item, no event thread is started; the timer and probes still run, but the update
  // methods return early.
  if (statusItem_) {
    try {
      // Chosen items arrive on the channel; their actions run on the main loop.
      eventThread_ = std::thread([this, weak, &queue] {
        // The loop ends when wait() yields no id; teardown closes the channel before it joins, so
        // the join can finish.
        while (auto id = events_.wait()) {
          queue.post([weak, id = std::move(*id)] {
            if (auto self = weak.lock()) (*self)->onMenuItem(id);
          });
        }
      });
    } catch (const std::system_error& e) {
      gui_log(std::string("The status-bar menu cannot work: ") + e.what());
    }
  }
  // The callback returns false once the manager is gone and true otherwise.
  healthTimer_ = queue.add_timer(kHealthPeriod, [weak] {
    auto self = weak.lock();
    if (!self) return false;
    (*self)->checkHealth();
    return true;
  });
  // The first check is started now instead of after the first 5 s period.
  checkHealth();
}

void StatusBarManager::probeThen(std::function<void(StatusBarManager&, bool)> then) {
  std::weak_ptr<StatusBarManager*> weak = self_;
  MainQueue& queue = hooks_.queue;
  // isRunning is copied into the worker, so the probe does not read hooks_ through the manager; a
  // null probe counts as unhealthy. track() lets teardown wait for the work.
  hooks_.runInBackground(probes_.track([weak, probe = hooks_.isRunning, &queue, then = std::move(then)] {
    bool healthy = probe && probe();
    queue.post([weak, healthy, then] {
      if (auto self = weak.lock()) then(**self, healthy);
    });
  }));
}

void StatusBarManager::checkHealth() {
  probeThen([](StatusBarManager& self, bool healthy) {
    // Storing the result first lets setOutOfDate redraw with it later.
    self.isHealthy_ = healthy;
    self.updateIcon(healthy);
    self.updateStatusText(healthy);
  });
}

void StatusBarManager::updateIcon(bool healthy) {
  if (!statusItem_) return;
  StatusLook look = statusLook(healthy, outOfDate_);
  statusItem_->set_image(draw_(look.color));
  statusItem_->set_tooltip(look.tooltip);
}

void StatusBarManager::updateStatusText(bool healthy) {
  if (!statusItem_) return;
  // The status line is found through its tag; without that tag nothing is changed.
  if (auto line = menu_.itemWithTag(kStatusLineTag)) {
    statusItem_->set_item_text(*line, statusLook(healthy, outOfDate_).statusText);
  }
  // The switch is refreshed on every probe result as well, so a service file added or removed
  // elsewhere shows within one period.
  updateLoginSwitch();
}

void StatusBarManager::updateLoginSwitch() {
  if (!statusItem_) return;
  if (auto toggle = menu_.itemWithTag(kLoginSwitchTag)) {
    statusItem_->set_item_text(*toggle, loginSwitchTitle(agents_->launchAgentInstalled()));
  }
}

void StatusBarManager::toggleLaunchAgent() {
  // The switch acts on the installed state read now, not on the title the menu shows.
  if (agents_->launchAgentInstalled()) {
    agents_->removeLaunchAgent();
  } else {
    agents_->installLaunchAgent();
  }
  updateLoginSwitch();
  // Only the text follows this probe; isHealthy_ and the icon are left as they were.
  probeThen([](StatusBarManager& self, bool healthy) { self.updateStatusText(healthy); });
}

// Ids that match none of the three items are ignored, as are hooks left empty.
void StatusBarManager::onMenuItem(const std::string& id) {
  if (id == kOpenWindowItem) {
    if (hooks_.showWindow) hooks_.showWindow();
  } else if (id == kLoginSwitchItem) {
    toggleLaunchAgent();
  } else if (id == kQuitItem) {
    if (hooks_.quitApp) hooks_.quitApp();
  }
}

void StatusBarManager::teardown() {
  if (healthTimer_) {
    // The timer is cancelled first so no new probe starts while the rest is torn down.
    hooks_.queue.cancel_timer(*healthTimer_);
    healthTimer_.reset();
  }
  statusItem_.reset();
  events_.close();
  // The timer and thread checks let teardown run a second time, as the destructor does after an
  // explicit call.
  if (eventThread_.joinable()) eventThread_.join();
  (void)probes_.wait_until_done_for(std::chrono::seconds(5));
}

}  // namespace quor
