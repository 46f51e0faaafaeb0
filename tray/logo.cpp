/*
 * Decodes a PNG held in memory into an RgbaImage with libpng's simplified API.
 */
#include "tray/logo.h"

#include <png.h>

#include <cstring>

namespace quor {

Result<RgbaImage> decode_png(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return fail(Error(std::string("not a PNG image: ") + image.message));
  // Set between the two reads, so PNG_IMAGE_SIZE gives width × height × 4 bytes and finish_read
  // converts to 8-bit RGBA in packed rows (stride 0).
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(Error("cannot decode the PNG image: " + message));
  }
  return out;
}

}  // namespace quor
