#pragma once
// Cairo drawings handed on as straight RGBA images.
#include <cairo.h>

#include <memory>

#include "desktop/rgba_image.h"

namespace quor {

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

// The pixels of an ARGB32 image surface, with cairo's premultiplication
// undone (fully transparent pixels come out as all zero).
RgbaImage rgba_image_of(cairo_surface_t* surface);

}  // namespace quor
