/*
 * Checks AsyncLock on asio: queued coroutine waiters are served in arrival order, and no two
 * guarded sections overlap when four threads run one io_context. The first test takes the lock
 * with try_acquire before spawning, so every coroutine has to queue. The second counts entries
 * with an atomic and bumps a plain counter, which catches any lost update.
 */
#include "daemon/async_lock.h"

#include <atomic>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(AsyncLock, WaitersGetTheLockInArrivalOrder) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> order;
  ASSERT_TRUE(lock.try_acquire());
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          AsyncLock::Guard guard = co_await lock.acquire();
          order.push_back(i);
        },
        asio::detached);
  }
  io.poll();  // every task now waits, in spawn order
  EXPECT_TRUE(order.empty());
  // A newcomer may not overtake the queue.
  lock.release();
  EXPECT_FALSE(lock.try_acquire());
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Each guard went out of scope when its coroutine finished, so after the last one the lock is
  // free again.
  EXPECT_TRUE(lock.try_acquire());
  lock.release();
}

TEST(AsyncLock, ExcludesAcrossWorkerThreads) {
  asio::io_context io(4);
  AsyncLock lock;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // guarded by the lock only
  constexpr int kTasks = 32;
  constexpr int kRounds = 200;
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            AsyncLock::Guard guard = co_await lock.acquire();
            if (inside.fetch_add(1) != 0) overlap = true;
            // counter is not atomic, so 32 tasks times 200 rounds must come to exactly 6400; any
            // update lost to an overlap would show here.
            counter += 1;
            inside.fetch_sub(1);
            guard.unlock();
            // Posting after unlock puts the coroutine back on the executor, which gives other
            // tasks turns between rounds.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, long{kTasks} * kRounds);
}

}  // namespace
}  // namespace quor
