/*
 * Checks makeQRImage by decoding what it draws. decode copies the RGBA bytes into a Cairo ARGB32
 * surface, writes a PNG and returns what zbarimg reads from it, or the zbarimg error. The tests
 * check the size, that only opaque black and opaque white appear, that the corner is white, and
 * that the decoded text equals the input. They also check that no image results when the size is
 * too small or zero, or the text is too long.
 */
#include "desktop/linux/qr_image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

// What zbarimg reads from the image, written as a PNG.
std::string decode(const RgbaImage& image, const testing::TempDir& dir) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  // Rows may be padded, so each row is addressed by the stride rather than by width × 4.
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      // ARGB32 keeps each pixel as a native-endian 32-bit word with alpha in the top byte, so
      // packing the word and copying it gives the right byte order. Cairo expects premultiplied
      // colour, which equals the raw colour for the opaque pixels tested here.
      uint32_t argb = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      std::memcpy(pixels + y * stride + x * 4, &argb, 4);
    }
  // Cairo must be told that the surface data was written directly before it writes the PNG.
  cairo_surface_mark_dirty(surface);
  std::string path = dir / "qr.png";
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);

  // --raw prints only the decoded text, and -q drops the summary lines.
  auto zbar = testing::run_program({"zbarimg", "--nodbus", "--raw", "-q", path});
  if (!zbar.ok()) return "zbarimg: " + zbar.error().message();
  std::string out = std::move(zbar->out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrImage, DecodesToTheTextAtTheAlertsSize) {
  testing::TempDir dir("quor-qr");
  const std::string uri =
      "otpauth://totp/quor%20Command%20Center?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
      "&issuer=quor&period=30&digits=6&algorithm=SHA1";
  auto image = makeQRImage(uri, 200);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 200);
  EXPECT_EQ(image->height, 200);
  ASSERT_EQ(image->rgba.size(), 200u * 200u * 4u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    // Each pixel packs as 0xRRGGBBAA, so 0x000000ff is opaque black and 0xffffffff opaque white.
    colours.insert((uint32_t{image->rgba[i]} << 24) | (uint32_t{image->rgba[i + 1]} << 16) |
                   (uint32_t{image->rgba[i + 2]} << 8) | image->rgba[i + 3]);
  }
  EXPECT_EQ(colours, (std::set<uint32_t>{0x000000ff, 0xffffffff}));
  // The corners lie in the quiet zone.
  EXPECT_EQ(image->rgba[0], 0xff);
  EXPECT_EQ(image->rgba.back(), 0xff);
  EXPECT_EQ(decode(*image, dir), uri);
}

TEST(QrImage, NothingWhenTheImageCannotHoldTheCode) {
  // 20 pixels are too few for the modules plus the quiet zone of even this short text.
  EXPECT_FALSE(makeQRImage("otpauth://totp/x", 20).has_value());
  EXPECT_FALSE(makeQRImage("x", 0).has_value());
  // A QR code holds at most 2953 bytes in byte mode, so 8000 cannot fit at any size.
  EXPECT_FALSE(makeQRImage(std::string(8000, 'x'), 200).has_value());  // beyond the largest code
}

}  // namespace
}  // namespace quor
