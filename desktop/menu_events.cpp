/*
 * A mutex-guarded queue with a condition variable. push appends and wakes one waiter, wait blocks
 * until an id arrives or the channel closes, and close wakes every waiter so each returns nullopt.
 */
#include "desktop/menu_events.h"

namespace quor {

void MenuEventChannel::push(std::string id) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ids_.push_back(std::move(id));
  }
  ready_.notify_one();
}

std::optional<std::string> MenuEventChannel::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !ids_.empty(); });
  if (closed_) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

void MenuEventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace quor
