#pragma once
// The ids of chosen menu items, handed from the main loop to whichever thread
// waits for them, in the order chosen.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quor {

class MenuEventChannel {
public:
  // Any thread. Ignored once closed.
  void push(std::string id);
  // Blocks for the next id; none once closed (ids not yet taken are dropped).
  std::optional<std::string> wait();
  void close();

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> ids_;  // guarded by mutex_
  bool closed_ = false;          // guarded by mutex_
};

}  // namespace quor
