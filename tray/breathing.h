#pragma once
#include "tray/colors.h"

namespace quor {

// The colour `t` seconds into the 15-second breath from `a` (t = 0) to `b`
// (t = 7.5) and back. The phase in 64-bit, the mix in 32-bit floating point,
// halves rounded away from zero.
Rgb breathing_color(Rgb a, Rgb b, double t);

}  // namespace quor
