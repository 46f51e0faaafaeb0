#include "gui/linux/status_bar_icon.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quor {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

RgbaImage drawStatusIcon(const StatusColor& color, int scale) {
  const int size = kStatusIconPoints * scale;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  {
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    cairo_scale(c, scale, scale);
    // The drawing's origin is at the bottom left, cairo's at the top left.
    cairo_translate(c, 0, kStatusIconPoints);
    cairo_scale(c, 1, -1);
    cairo_set_source_rgba(c, color.red, color.green, color.blue, color.alpha);

    cairo_set_line_width(c, 1.6);
    cairo_arc(c, 2.5 + 6.5, 2.5 + 6.5, 6.5, 0, 2 * M_PI);
    cairo_stroke(c);

    cairo_set_line_width(c, 1.9);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(c, 5.6, 9.0);
    cairo_line_to(c, 8.1, 6.5);
    cairo_line_to(c, 12.6, 11.8);
    cairo_stroke(c);
  }
  cairo_surface_flush(surface.get());

  RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Premultiplied ARGB in one native-endian word.
      std::uint32_t argb;
      std::memcpy(&argb, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
      std::uint32_t a = argb >> 24;
      std::uint8_t* out = &image.rgba[(static_cast<size_t>(y) * size + x) * 4];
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
