#pragma once
// Ends work on a worker early: its owner cancels, the work holds a copy and
// asks from any thread. Copies share one flag; it never clears again.
#include <atomic>
#include <memory>

namespace quor {

class CancelFlag {
 public:
  void cancel() { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quor
