#include "desktop/running_work.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace quor {
namespace {

TEST(RunningWork, WaitsForWorkOnOtherThreadsAndWhatItHolds) {
  RunningWork running;
  auto held = std::make_shared<int>(0);
  std::atomic<bool> go{false};
  std::thread worker(running.track([held, &go] {
    while (!go) std::this_thread::yield();
    ++*held;
  }));
  std::thread release([&go] { go = true; });
  running.wait_until_done();
  // Done, and its copy of `held` is gone with it.
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(held.use_count(), 1);
  release.join();
  worker.join();
}

TEST(RunningWork, WorkDroppedUnrunIsNotWaitedFor) {
  RunningWork running;
  { auto work = running.track([] { FAIL() << "ran"; }); }
  running.wait_until_done();
}

}  // namespace
}  // namespace quor
