#pragma once
// The product logo built into the program: a 256 x 256 RGBA PNG.
#include <string_view>

#include "base/error.h"
#include "desktop/rgba_image.h"

namespace quor {

std::string_view embedded_logo_png();

// Any PNG as 8-bit straight RGBA.
Result<RgbaImage> decode_png(std::string_view png);

}  // namespace quor
