/*
 * Draws the status icon into a cairo ARGB32 surface of kStatusIconPoints times scale pixels a
 * side. The y axis is flipped so the drawing's coordinates run from the bottom left. A ring and a
 * tick are stroked in the one given colour, and the surface is converted to an RgbaImage. If the
 * surface cannot be created, an empty image is returned.
 */
#include "gui/linux/status_bar_icon.h"

#include <cmath>

#include "desktop/linux/cairo_image.h"

namespace quor {

RgbaImage drawStatusIcon(const StatusColor& color, int scale) {
  // For example, scale 2 gives 18 × 2 = 36 pixels a side.
  const int size = kStatusIconPoints * scale;
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  {
    CairoPtr cr(cairo_create(surface.get()));
    cairo_t* c = cr.get();
    cairo_scale(c, scale, scale);
    // The drawing's origin is at the bottom left, cairo's at the top left.
    cairo_translate(c, 0, kStatusIconPoints);
    cairo_scale(c, 1, -1);
    cairo_set_source_rgba(c, color.red, color.green, color.blue, color.alpha);

    cairo_set_line_width(c, 1.6);
    // Centre (9, 9), radius 6.5, so the ring touches the square from 2.5 to 15.5 on both axes.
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
  return rgba_image_of(surface.get());
}

}  // namespace quor
