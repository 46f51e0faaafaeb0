// Built without floating-point contraction: the shade must be computed as
// written, so that white stays exactly 1.0 and keeps the full colour.
#include "tray/icon.h"

#include <algorithm>

#include "tray/lanczos.h"
#include "tray/logo.h"

namespace quor {
namespace {

std::uint8_t shade(std::uint8_t channel, float f) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<float>(channel) * f, 0.0f, 255.0f));
}

// Decoded and scaled once; the same pixels every time.
const Result<RgbaImage>& scaled_logo() {
  static const Result<RgbaImage> logo = []() -> Result<RgbaImage> {
    auto decoded = decode_png(embedded_logo_png());
    if (!decoded) return fail(std::move(decoded).error().context("decode embedded logo"));
    RgbaImage scaled = resize_lanczos3(*decoded, kIconSize, kIconSize);
    if (scaled.rgba.size() != static_cast<size_t>(kIconSize) * kIconSize * 4)
      return fail(Error("create icon: the scaled logo has the wrong size"));
    return scaled;
  }();
  return logo;
}

}  // namespace

void tint_image(RgbaImage& image, Rgb color) {
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    std::uint8_t* p = &image.rgba[i];
    if (p[3] == 0) continue;
    float l = (0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
               0.114f * static_cast<float>(p[2])) /
              255.0f;
    float f = l * 0.65f + 0.35f;
    p[0] = shade(color.r, f);
    p[1] = shade(color.g, f);
    p[2] = shade(color.b, f);
  }
}

Result<RgbaImage> make_icon(Rgb color) {
  const auto& logo = scaled_logo();
  if (!logo) return fail(logo.error());
  RgbaImage icon = *logo;
  tint_image(icon, color);
  return icon;
}

}  // namespace quor
