#pragma once
// Straight (not premultiplied) 8-bit RGBA pixels, rows from the top.
#include <cstdint>
#include <vector>

namespace quor {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace quor
