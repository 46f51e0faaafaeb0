// Built without floating-point contraction: a fused multiply-add would change
// the last bit of the mix and so, at halves, the channel.
#include "tray/breathing.h"

#include <algorithm>
#include <cmath>

namespace quor {
namespace {

std::uint8_t mix(std::uint8_t a, std::uint8_t b, float w, float v) {
  float x = static_cast<float>(a) * w + static_cast<float>(b) * v;
  return static_cast<std::uint8_t>(std::clamp(std::round(x), 0.0f, 255.0f));
}

}  // namespace

Rgb breathing_color(Rgb a, Rgb b, double t) {
  double phase = std::fmod(t, 15.0) / 15.0 * 6.283185307179586;
  double v64 = (1.0 - std::cos(phase)) * 0.5;
  float v = static_cast<float>(v64);
  float w = 1.0f - v;
  return {mix(a.r, b.r, w, v), mix(a.g, b.g, w, v), mix(a.b, b.b, w, v)};
}

}  // namespace quor
