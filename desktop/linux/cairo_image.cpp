/*
 * Flushes pending drawing, then reads each ARGB32 pixel by row stride, splits it into channels and
 * divides the colours by alpha into straight RGBA.
 */
#include "desktop/linux/cairo_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quor {

namespace {

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  // Rounds to nearest: channel 64, alpha 128 gives (16320 + 64) / 128 = 128; min caps any result
  // above 255.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

RgbaImage rgba_image_of(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Premultiplied ARGB in one native-endian word.
      std::uint32_t argb;
      // Rows are addressed by stride, which can exceed width × 4.
      std::memcpy(&argb, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
      std::uint32_t a = argb >> 24;
      std::uint8_t* out = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
      // Transparent pixels keep the vector's zeros and skip a division by zero.
      if (a == 0) continue;
      out[0] = unpremultiply((argb >> 16) & 0xff, a);
      out[1] = unpremultiply((argb >> 8) & 0xff, a);
      out[2] = unpremultiply(argb & 0xff, a);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

}  // namespace quor
