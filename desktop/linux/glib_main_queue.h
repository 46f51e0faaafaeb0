#pragma once
// MainQueue on the default GLib main context.
#include <map>
#include <mutex>

#include "desktop/main_queue.h"

namespace quor {

class GlibMainQueue final : public MainQueue {
public:
  GlibMainQueue() = default;
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void post(std::function<void()> task) override;
  TimerId add_timer(std::chrono::milliseconds period, std::function<bool()> tick) override;
  void cancel_timer(TimerId id) override;

private:
  struct Timer;
  static int on_timer(void* data);

  std::map<TimerId, unsigned> sources_;  // our id -> GLib source id
  TimerId next_id_ = 1;
};

}  // namespace quor
