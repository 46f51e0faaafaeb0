#include "desktop/linux/x11_input_monitor.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/run_program.h"

namespace quor {
namespace {

// Input made by xdotool through XTEST reaches the root window, not ours: as
// another program's input would.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto run = testing::run_program(std::move(args));
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->status, 0);
}

// Runs the main loop until `count` is non-zero or `limit_ms` passed.
int spin(const int& count, int limit_ms) {
  gint64 end = g_get_monotonic_time() + limit_ms * 1000;
  while (count == 0 && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
  return count;
}

TEST(X11InputMonitor, SeesKeysLeftClicksAndMotionOfTheWholeDisplay) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  int inputs = 0;
  X11InputMonitor monitor([&] { ++inputs; });
  ASSERT_TRUE(monitor.active());
  EXPECT_EQ(spin(inputs, 200), 0);

  xdotool({"mousemove_relative", "--", "40", "30"});
  EXPECT_GT(spin(inputs, 5000), 0) << "motion";
  spin(inputs = 0, 200);  // what is left of the motion

  inputs = 0;
  xdotool({"key", "a"});
  EXPECT_GT(spin(inputs, 5000), 0) << "key";

  spin(inputs = 0, 200);
  inputs = 0;
  xdotool({"click", "3"});
  EXPECT_EQ(spin(inputs, 500), 0) << "a right click is not watched";
  xdotool({"click", "1"});
  EXPECT_GT(spin(inputs, 5000), 0) << "left click";
}

}  // namespace
}  // namespace quor
