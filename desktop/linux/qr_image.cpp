#include "desktop/linux/qr_image.h"

#include <cairo.h>
#include <qrencode.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace quor {

namespace {

constexpr int quiet_zone = 4;  // modules of white around the code, as scanners expect

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::optional<RgbaImage> makeQRImage(std::string_view text, int size) {
  if (size <= 0) return std::nullopt;
  std::string data(text);
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                        QR_ECLEVEL_M));
  if (!code) return std::nullopt;
  const int modules = code->width;
  const int module_pixels = size / (modules + 2 * quiet_zone);
  if (module_pixels < 1) return std::nullopt;
  const int origin = (size - modules * module_pixels) / 2;

  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    for (int y = 0; y < modules; ++y)
      for (int x = 0; x < modules; ++x)
        if (code->data[y * modules + x] & 1)
          cairo_rectangle(cr.get(), origin + x * module_pixels, origin + y * module_pixels, module_pixels,
                          module_pixels);
    cairo_fill(cr.get());
  }
  cairo_surface_flush(surface.get());

  RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t argb;  // native-endian, opaque here, so no premultiplication to undo
      std::memcpy(&argb, pixels + y * stride + x * 4, 4);
      std::uint8_t* out = &image.rgba[(static_cast<size_t>(y) * size + x) * 4];
      out[0] = static_cast<std::uint8_t>(argb >> 16);
      out[1] = static_cast<std::uint8_t>(argb >> 8);
      out[2] = static_cast<std::uint8_t>(argb);
      out[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return image;
}

}  // namespace quor
