#pragma once
// The program's main loop as the desktop code sees it: work posted from any
// thread runs there one item at a time, in posting order, and timers fire there.
#include <chrono>
#include <cstdint>
#include <functional>

namespace quor {

class MainQueue {
public:
  using TimerId = std::uint64_t;

  virtual ~MainQueue() = default;

  // Safe from any thread.
  virtual void post(std::function<void()> task) = 0;

  // Calls `tick` every `period` on the main loop until it returns false or the
  // timer is cancelled. Main loop only.
  virtual TimerId add_timer(std::chrono::milliseconds period, std::function<bool()> tick) = 0;
  virtual void cancel_timer(TimerId id) = 0;
};

}  // namespace quor
