#include "desktop/menu_events.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quor {
namespace {

TEST(MenuEventChannel, IdsArriveInOrderAcrossThreads) {
  MenuEventChannel channel;
  std::vector<std::string> got;
  std::thread reader([&] {
    while (auto id = channel.wait()) {
      if (*id == "end") return;
      got.push_back(*id);
    }
  });
  for (int i = 0; i < 50; ++i) channel.push("id" + std::to_string(i));
  channel.push("end");
  reader.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], "id" + std::to_string(i));
}

TEST(MenuEventChannel, CloseWakesTheWaiterAndEndsTheChannel) {
  MenuEventChannel channel;
  std::optional<std::string> got{"unset"};
  std::thread reader([&] { got = channel.wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  channel.close();
  reader.join();
  EXPECT_EQ(got, std::nullopt);
  channel.push("after close");
  EXPECT_EQ(channel.wait(), std::nullopt);
}

}  // namespace
}  // namespace quor
