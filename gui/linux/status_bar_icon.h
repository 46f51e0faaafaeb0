#pragma once
// The status-bar item's ring-and-tick, drawn with cairo: an image of 18 by 18
// points with its origin at the bottom left, a ring inscribed in the square
// at (2.5, 2.5) of 13 points stroked 1.6 wide, and a tick from (5.6, 9.0) to
// (8.1, 6.5) to (12.6, 11.8) stroked 1.9 wide with round caps and joins.
#include "desktop/rgba_image.h"
#include "gui/status_bar_menu.h"

namespace quor {

inline constexpr int kStatusIconPoints = 18;

// `scale` pixels per point; 2 gives the 36-pixel image a high-resolution
// panel shows.
RgbaImage drawStatusIcon(const StatusColor& color, int scale = 2);

}  // namespace quor
