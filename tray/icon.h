#pragma once
// The tray icon: the embedded logo scaled to 64 x 64 and tinted with a colour,
// its shading kept (the darkest pixels get 35 % of the colour, white the full
// colour).
#include "base/error.h"
#include "desktop/rgba_image.h"
#include "tray/colors.h"

namespace quor {

inline constexpr int kIconSize = 64;

// Every pixel whose alpha is not 0 gets the colour times its shade, in 32-bit
// floating point, cut toward zero; alpha stays.
void tint_image(RgbaImage& image, Rgb color);

// Errors begin "decode embedded logo" or "create icon".
Result<RgbaImage> make_icon(Rgb color);

}  // namespace quor
