#include "gui/linux/status_bar_icon.h"

#include <cmath>

#include <gtest/gtest.h>

namespace quor {
namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(StatusBarIcon, EighteenPointsAtTheScaleAsked) {
  for (int scale : {1, 2, 3}) {
    RgbaImage image = drawStatusIcon(kProtectedTeal, scale);
    EXPECT_EQ(image.width, 18 * scale);
    EXPECT_EQ(image.height, 18 * scale);
    EXPECT_EQ(image.rgba.size(), static_cast<size_t>(18 * scale * 18 * scale * 4));
  }
}

TEST(StatusBarIcon, EveryDrawnPixelHasTheColourOnlyItsCoverageVaries) {
  for (const StatusColor& color : {kProtectedTeal, kUpdateAmber, kNotConnectedGrey}) {
    RgbaImage image = drawStatusIcon(color);
    int opaque = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        Pixel p = at(image, x, y);
        if (p.a < 255) continue;
        ++opaque;
        EXPECT_NEAR(p.r, color.red * 255, 1) << x << "," << y;
        EXPECT_NEAR(p.g, color.green * 255, 1) << x << "," << y;
        EXPECT_NEAR(p.b, color.blue * 255, 1) << x << "," << y;
      }
    }
    EXPECT_GT(opaque, 100);
  }
  // The same shape in every colour.
  RgbaImage teal = drawStatusIcon(kProtectedTeal), grey = drawStatusIcon(kNotConnectedGrey);
  for (size_t i = 3; i < teal.rgba.size(); i += 4) ASSERT_EQ(teal.rgba[i], grey.rgba[i]) << i / 4;
}

TEST(StatusBarIcon, RingAndTickWhereTheDrawingPutsThem) {
  RgbaImage image = drawStatusIcon(kProtectedTeal, 1);
  // Rows run from the top; the drawing's y runs from the bottom.
  auto alpha = [&](double x, double yFromBottom) {
    return at(image, static_cast<int>(x), static_cast<int>(18 - yFromBottom)).a;
  };
  // The ring: radius 6.5 around (9, 9), on all four sides.
  for (auto [x, y] : {std::pair{9.5, 15.5}, {9.5, 2.5}, {2.5, 9.5}, {15.5, 9.5}}) EXPECT_GT(alpha(x, y), 200) << x << "," << y;
  // The tick's low corner is below the middle, its ends above.
  EXPECT_GT(alpha(8.1, 6.5), 200);
  EXPECT_GT(alpha(12.3, 11.5), 150);
  EXPECT_GT(alpha(5.9, 9.2), 150);
  // Inside the ring but away from the tick, outside the ring, the corners.
  for (auto [x, y] : {std::pair{8.5, 12.5}, {12.5, 6.0}, {0.5, 0.5}, {17.5, 17.5}, {0.5, 17.5}, {17.5, 0.5}, {9.5, 0.5}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
}

}  // namespace
}  // namespace quor
