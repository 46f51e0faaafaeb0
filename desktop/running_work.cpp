/*
 * Wraps work so that a shared counter stays raised while the wrapper lives, and lets a waiter
 * block on a condition variable until the counter is back at zero.
 */
#include "desktop/running_work.h"

namespace quor {

struct RunningWork::Ticket {
  explicit Ticket(std::shared_ptr<State> s) : state(std::move(s)) {
    std::lock_guard lock(state->mutex);
    ++state->count;
  }
  ~Ticket() {
    std::lock_guard lock(state->mutex);
    --state->count;
    state->done.notify_all();
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  std::shared_ptr<State> state;
};

std::function<void()> RunningWork::track(std::function<void()> work) {
  // The Ticket holds State by shared_ptr, so a wrapper that outlives this RunningWork still has a
  // counter to decrement.
  auto ticket = std::make_shared<Ticket>(state_);
  // Copies of the returned function share one Ticket, so the count drops once: after a run, or
  // when the last copy goes unrun.
  return [ticket = std::move(ticket), work = std::move(work)]() mutable {
    work();
    // What the work captured goes before it stops counting.
    work = nullptr;
    ticket.reset();
  };
}

void RunningWork::wait_until_done() {
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [this] { return state_->count == 0; });
}

bool RunningWork::wait_until_done_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->done.wait_for(lock, limit, [this] { return state_->count == 0; });
}

}  // namespace quor
