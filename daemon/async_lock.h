/*
 * Guard is the holder that acquire returns, and destroying it or calling unlock runs release.
 * release either clears held_ or hands the lock straight to the oldest queued waiter, so held_
 * stays true across the hand-over. Each waiter is a stored completion handler that is resumed by
 * posting it to its own associated executor.
 */
#pragma once
// An exclusive lock for coroutines: a waiter suspends instead of blocking its
// worker thread, and waiters get the lock in the order they asked for it.

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quor {

class AsyncLock {
 public:
  class [[nodiscard]] Guard {
   public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    // Releases this guard's own hold before taking the other's; the self check keeps a self-move
    // from dropping the lock it still needs.
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
    }

   private:
    AsyncLock* lock_;
  };

  AsyncLock() = default;
  // Guards and queued handlers hold this object's address, so it must outlive every guard and
  // waiter.
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // When the fast path fails, wait runs inside the suspension and either queues the handler or, if
  // the lock was freed meanwhile, takes it and posts the handler at once.
  asio::awaitable<Guard> acquire() {
    if (try_acquire()) co_return Guard(this);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { wait(std::move(handler)); }, asio::use_awaitable);
    // The releasing holder handed the lock over before resuming us.
    co_return Guard(this);
  }

  // Takes the lock only when it is free and nobody waits for it.
  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // The next waiter is popped under mutex_ but resumed after it is unlocked; held_ is left true
  // for that waiter.
  void release() {
    std::unique_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->resume();
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };

  template <class Handler>
  struct HandlerWaiter final : Waiter {
    // The work guard keeps the handler's executor from running out of work while the coroutine is
    // parked.
    explicit HandlerWaiter(Handler h)
        : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
    // Posting keeps the waiter's continuation off the releaser's stack; the guard is reset only
    // after the post.
    void resume() override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
      work.reset();
    }
    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };

  template <class Handler>
  void wait(Handler handler) {
    std::unique_lock lock(mutex_);
    if (!held_) {
      held_ = true;
      lock.unlock();
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
      return;
    }
    waiters_.push_back(std::make_unique<HandlerWaiter<Handler>>(std::move(handler)));
  }

  std::mutex mutex_;
  // Waiters are queued only while held_ is true, and held_ is cleared only with an empty queue.
  bool held_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace quor
