/*
 * Resizes an image in two separable passes, each driven by per-output tap lists from axis_taps:
 * horizontal into a buffer of doubles, then vertical into rounded bytes. When shrinking, the
 * kernel widens by the shrink factor, so each output pixel draws on every source pixel it covers.
 */
#include "tray/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quor {
namespace {

double sinc(double x) {
  // The limit of sin(x)/x at 0, avoiding 0/0.
  if (x == 0.0) return 1.0;
  double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// For each output position along one axis: the first source index and the
// normalised weights from there on.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Taps> axis_taps(int source_size, int target_size) {
  double ratio = static_cast<double>(source_size) / target_size;
  // Shrinking stretches the kernel by the ratio; enlarging keeps radius 3. E.g. 256 to 64: ratio
  // 4, support 12 source pixels.
  double scale = std::max(ratio, 1.0);
  double support = 3.0 * scale;
  std::vector<Taps> taps(static_cast<size_t>(target_size));
  for (int out = 0; out < target_size; ++out) {
    double center = (out + 0.5) * ratio;
    // For output 0 of 256 to 64 the centre is 2, floor(-10) clamps to 0 and ceil(14) makes right
    // 14, so taps cover sources 0 to 13; right is at least left + 1, so each output has a tap.
    int left = std::clamp(static_cast<int>(std::floor(center - support)), 0, source_size - 1);
    int right = std::clamp(static_cast<int>(std::ceil(center + support)), left + 1, source_size);
    Taps& t = taps[static_cast<size_t>(out)];
    t.first = left;
    double sum = 0.0;
    for (int i = left; i < right; ++i) {
      double w = lanczos3((i + 0.5 - center) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // Normalising keeps a flat area flat even where an image edge cuts the kernel short.
    for (double& w : t.weights) w /= sum;
  }
  return taps;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height) {
  auto across = axis_taps(source.width, width);
  auto down = axis_taps(source.height, height);
  // Horizontal pass into doubles, then vertical pass into bytes.
  std::vector<double> middle(static_cast<size_t>(width) * source.height * 4);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Taps& t = across[static_cast<size_t>(x)];
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (size_t k = 0; k < t.weights.size(); ++k)
          sum += t.weights[k] * source.rgba[(static_cast<size_t>(y) * source.width + t.first + k) * 4 + c];
        // Kept unrounded so each value is rounded once, in the vertical pass.
        middle[(static_cast<size_t>(y) * width + x) * 4 + c] = sum;
      }
    }
  }
  RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const Taps& t = down[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (size_t k = 0; k < t.weights.size(); ++k)
          sum += t.weights[k] * middle[((t.first + k) * static_cast<size_t>(width) + x) * 4 + c];
        // Lanczos lobes go negative, so sums near sharp edges can fall below 0 or rise above 255.
        out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0, 255.0));
      }
    }
  }
  return out;
}

}  // namespace quor
