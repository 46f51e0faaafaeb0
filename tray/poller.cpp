/*
 * Runs the tray's polling schedule, calling out only through PollerHooks, so a test can drive
 * run_tick without a gateway, a queue or a clock.
 */
#include "tray/poller.h"

#include <thread>

#include "tray/gateway_client.h"

namespace quor {

void Poller::run_tick() {
  if (tick_ % kTicksPerStatusPoll == 0) {
    ProtectionStatus status = hooks_.fetch_status();
    if (!status.reachable) {
      // An unreachable gateway clears the flag, so the last version answer does not outlive the
      // connection.
      update_available_ = false;
    } else if (status_polls_ % kStatusPollsPerVersionPoll == 0) {
      update_available_ = hooks_.fetch_version();
    }
    ++status_polls_;
    hooks_.post_status(StatusUpdate{std::move(status), update_available_});
  }
  hooks_.post_tick();
  hooks_.sleep(kPollTick);
  ++tick_;
}

void Poller::run() {
  for (;;) run_tick();
}

void poll_loop(std::function<void(StatusUpdate)> post_status, std::function<void()> post_tick) {
  Poller poller(PollerHooks{
      .fetch_status = [] { return fetch_status(); },
      .fetch_version = [] { return fetch_version(); },
      .post_status = std::move(post_status),
      .post_tick = std::move(post_tick),
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  });
  poller.run();
}

}  // namespace quor
