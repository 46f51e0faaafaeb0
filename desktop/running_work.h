#pragma once
// Counts work handed to worker threads, so that its owner can wait until none
// of it runs any more before the things the work uses go away.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quor {

class RunningWork {
 public:
  // `work` wrapped so that it counts from now until the wrapper is gone: once
  // it ran and what it captured was released, or when it is dropped unrun.
  std::function<void()> track(std::function<void()> work);
  // Blocks until nothing tracked is left. Any thread but a tracked worker.
  void wait_until_done();
  // The same for at most `limit`; whether nothing is left.
  bool wait_until_done_for(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;  // guarded by mutex
  };
  // Counts one piece of work for as long as it lives.
  struct Ticket;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quor
