/*
 * Checks the tray icon's making: tint_image recolours pixels, decode_png reads the embedded logo,
 * resize_lanczos3 scales it, and make_icon joins these steps. Each test compares exact bytes, so
 * any change in rounding, filter or logo shows up here.
 */
#include "tray/icon.h"

#include <gtest/gtest.h>

#include "tray/lanczos.h"
#include "tray/logo.h"

namespace quor {
namespace {

TEST(Icon, TintKeepsShadingAndCutsTowardZero) {
  struct Case {
    std::array<std::uint8_t, 4> pixel;
    Rgb color;
    std::array<std::uint8_t, 4> tinted;
  };
  // A white pixel takes the colour exactly, so Teal reads 45, 212, 191. Alpha never changes, and a
  // pixel with alpha 0 is left as it is.
  const Case cases[] = {
      {{255, 255, 255, 128}, kTeal, {45, 212, 191, 128}},
      {{0, 0, 0, 255}, kTeal, {15, 74, 66, 255}},  // 15.75, 74.2, 66.85 cut
      {{255, 255, 255, 255}, kFireOrange, {255, 106, 0, 255}},
      {{0, 0, 0, 1}, kBrightRed, {89, 9, 9, 1}},
      {{12, 34, 56, 0}, kTeal, {12, 34, 56, 0}},  // fully transparent pixels stay as they are
  };
  for (const auto& c : cases) {
    RgbaImage image{1, 1, {c.pixel.begin(), c.pixel.end()}};
    tint_image(image, c.color);
    EXPECT_EQ(image.rgba, std::vector<std::uint8_t>(c.tinted.begin(), c.tinted.end()))
        << int(c.pixel[0]) << "," << int(c.pixel[3]);
  }
}

TEST(Icon, EmbeddedLogoIsA256PixelSquareRgbaImage) {
  auto logo = decode_png(embedded_logo_png());
  ASSERT_TRUE(logo.ok()) << logo.error().message();
  EXPECT_EQ(logo->width, 256);
  EXPECT_EQ(logo->height, 256);
  EXPECT_EQ(logo->rgba.size(), 256u * 256u * 4u);
  EXPECT_FALSE(decode_png("not a png").ok());
}

TEST(Icon, MadeFromTheScaledLogoTheSameEveryTime) {
  auto a = make_icon(kTeal);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->width, 64);
  EXPECT_EQ(a->height, 64);
  EXPECT_EQ(*a, *make_icon(kTeal));
  // make_icon must equal the logo decoded, scaled to 64 by 64, then tinted, in that order.
  RgbaImage scaled = resize_lanczos3(*decode_png(embedded_logo_png()), 64, 64);
  tint_image(scaled, kTeal);
  EXPECT_EQ(*a, scaled);
  // The corners are outside the shield, its middle inside it.
  EXPECT_EQ(a->rgba[3], 0);
  // Byte 3 of pixel (row 32, column 20) is its alpha; byte 3 of the whole image is the top-left
  // corner's alpha.
  EXPECT_EQ(a->rgba[(32 * 64 + 20) * 4 + 3], 255);
  EXPECT_NE(*make_icon(kGold), *a);
}

TEST(Lanczos3, KeepsAFlatImageFlatAndHitsTheTargetSize) {
  RgbaImage flat{256, 256, {}};
  for (int i = 0; i < 256 * 256; ++i) flat.rgba.insert(flat.rgba.end(), {10, 200, 77, 255});
  RgbaImage small = resize_lanczos3(flat, 64, 64);
  ASSERT_EQ(small.rgba.size(), 64u * 64u * 4u);
  // Every output pixel must equal the input colour exactly.
  for (size_t i = 0; i < small.rgba.size(); i += 4)
    ASSERT_EQ((std::array<int, 4>{small.rgba[i], small.rgba[i + 1], small.rgba[i + 2], small.rgba[i + 3]}),
              (std::array<int, 4>{10, 200, 77, 255}));
}

TEST(Lanczos3, SharpEdgeRingsButStaysInRange) {
  // Left half black, right half white: the overshoot of the filter is clamped.
  RgbaImage edge{16, 1, {}};
  for (int x = 0; x < 16; ++x) {
    std::uint8_t v = x < 8 ? 0 : 255;
    edge.rgba.insert(edge.rgba.end(), {v, v, v, 255});
  }
  RgbaImage out = resize_lanczos3(edge, 4, 1);
  EXPECT_EQ(out.rgba[0], 0);
  EXPECT_EQ(out.rgba[12], 255);
  // Ends clamp to 0 and 255, and the middle pixels still rise from left to right.
  EXPECT_LT(out.rgba[4], out.rgba[8]);
}

}  // namespace
}  // namespace quor
