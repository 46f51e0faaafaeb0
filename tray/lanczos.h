#pragma once
#include "desktop/rgba_image.h"

namespace quor {

// Resamples with a Lanczos filter of radius 3, widened by the scale factor
// when shrinking; each channel on its own (straight alpha), weights summing
// to one, results rounded to the nearest 8-bit value.
RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height);

}  // namespace quor
