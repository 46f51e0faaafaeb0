#include "gui/version_compare.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace quor {
namespace {

// The whole text as a signed 64-bit integer; anything else (no digits, a
// foreign character, out of range) is 0.
int64_t part_value(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty() || part.front() < '0' || part.front() > '9') return 0;
  // Read the digits as unsigned so that the most negative value fits too.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), magnitude);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return 0;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(magnitude);
}

std::vector<int64_t> parts_of(std::string_view version) {
  std::vector<int64_t> parts;
  size_t start = 0;
  while (start <= version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) dot = version.size();
    if (dot > start) parts.push_back(part_value(version.substr(start, dot - start)));
    start = dot + 1;
  }
  return parts;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> pa = parts_of(a), pb = parts_of(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace quor
