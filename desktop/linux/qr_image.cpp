/*
 * Encodes text as a QR code with libqrencode and paints its dark modules as black squares on a
 * white cairo ARGB32 surface, centred and whole-pixel aligned. The surface is then converted with
 * rgba_image_of.
 */
#include "desktop/linux/qr_image.h"

#include <qrencode.h>

#include <memory>
#include <string>

#include "desktop/linux/cairo_image.h"

namespace quor {

namespace {

constexpr int quiet_zone = 4;  // modules of white around the code, as scanners expect

// Deleter for unique_ptr, so QRcode_free runs on every return after encoding.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<RgbaImage> makeQRImage(std::string_view text, int size) {
  if (size <= 0) return std::nullopt;
  std::string data(text);
  // Version 0 lets libqrencode pick the smallest version that fits the data.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                        QR_ECLEVEL_M));
  if (!code) return std::nullopt;
  const int modules = code->width;
  // Example: size 200 and width 25 give 200 / (25 + 8) = 6 pixels per module, then origin = (200 -
  // 150) / 2 = 25. That centres the code with at least the 24-pixel quiet zone on each side.
  const int module_pixels = size / (modules + 2 * quiet_zone);
  if (module_pixels < 1) return std::nullopt;
  const int origin = (size - modules * module_pixels) / 2;

  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    CairoPtr cr(cairo_create(surface.get()));
    // Without antialiasing, the whole-pixel rectangles keep hard edges.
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
  return rgba_image_of(surface.get());
}

}  // namespace quor
