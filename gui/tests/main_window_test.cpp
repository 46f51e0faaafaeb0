/*
 * Checks mainWindowFrame: 85 percent of the visible frame, capped at 1400 by 900 and centred in
 * that frame.
 */
#include <gtest/gtest.h>

#include "gui/main_window_layout.h"

namespace quor {
namespace {

TEST(MainWindowFrame, EightyFivePercentOfTheVisibleFrameCappedAndCentred) {
  struct Case {
    std::optional<ScreenRect> visible;
    ScreenRect window;
  };
  // E.g. 2000 by 1200 gives 1700 by 1020, capped to 1400 by 900 and centred at (300, 150). With no
  // frame, the result matches a 1200 by 800 area at the origin.
  const Case cases[] = {
      {ScreenRect{0, 0, 2000, 1200}, {300, 150, 1400, 900}},
      {ScreenRect{0, 0, 1280, 800}, {96, 60, 1088, 680}},
      // A work area that starts below a top panel and beside a dock.
      {ScreenRect{70, 27, 1210, 773}, {70 + 1210 * 0.075, 27 + 773 * 0.075, 1028.5, 657.05}},
      {ScreenRect{1920, 0, 3840, 2160}, {1920 + 1220, 630, 1400, 900}},
      {std::nullopt, {90, 60, 1020, 680}},
  };
  for (const Case& c : cases) {
    ScreenRect r = mainWindowFrame(c.visible);
    EXPECT_DOUBLE_EQ(r.x, c.window.x);
    EXPECT_DOUBLE_EQ(r.y, c.window.y);
    EXPECT_DOUBLE_EQ(r.width, c.window.width);
    EXPECT_DOUBLE_EQ(r.height, c.window.height);
  }
}

}  // namespace
}  // namespace quor
