#pragma once
// QR codes for the desktop's alerts: libqrencode (error correction level M)
// drawn with cairo.
#include <optional>
#include <string_view>

#include "desktop/rgba_image.h"

namespace quor {

// A `size` by `size` image of the QR code of the UTF-8 bytes of `text`: black
// modules on white, with a quiet zone of four modules, each module a whole
// number of pixels. Nothing when the text makes no code or `size` is too small.
std::optional<RgbaImage> makeQRImage(std::string_view text, int size);

}  // namespace quor
