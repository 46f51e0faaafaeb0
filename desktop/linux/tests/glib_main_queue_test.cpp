/*
 * Tests GlibMainQueue. Tasks posted from another thread must run in posting order on the thread
 * iterating the default main context. A timer repeats while its callback returns true, and a
 * cancelled timer never runs.
 */
#include "desktop/linux/glib_main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quor {
namespace {

// Runs the default main context until `done` or a generous safety limit.
void run_until(const bool& done) {
  // The ten-second limit makes a lost task fail the assertions instead of hanging the test.
  gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
}

TEST(GlibMainQueue, TasksPostedFromAnotherThreadRunInOrderOnTheMainLoop) {
  GlibMainQueue queue;
  std::vector<int> seen;
  bool done = false;
  std::thread::id main_thread = std::this_thread::get_id();
  bool all_on_main = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      queue.post([&, i] {
        all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
        seen.push_back(i);
        if (i == 99) done = true;
      });
  });
  // Joining first queues all 100 tasks before the loop runs, so their order depends only on the
  // queue.
  poster.join();
  run_until(done);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST(GlibMainQueue, TimerRepeatsUntilItSaysStopAndCancelledTimersNeverFire) {
  GlibMainQueue queue;
  int ticks = 0;
  bool done = false;
  queue.add_timer(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) {
      done = true;
      return false;
    }
    return true;
  });
  int cancelled_ticks = 0;
  auto id = queue.add_timer(std::chrono::milliseconds(1), [&] { return ++cancelled_ticks, true; });
  // Cancelled before the main context ever iterates, so the timer has had no chance to fire and
  // zero ticks are expected.
  queue.cancel_timer(id);
  queue.cancel_timer(id);  // a second cancel is harmless
  run_until(done);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(cancelled_ticks, 0);
}

}  // namespace
}  // namespace quor
