#pragma once
// The tray's colours; the names are the ones its menu legend uses.
#include <cstdint>

namespace quor {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kTeal{45, 212, 191};         // all servers protected through the shim
inline constexpr Rgb kGold{245, 194, 66};         // some servers protected
inline constexpr Rgb kRed{176, 69, 69};           // no server protected
inline constexpr Rgb kGray{156, 163, 175};        // not reachable, or no servers known
inline constexpr Rgb kSkyBlue{56, 189, 248};      // no non-shim connections
inline constexpr Rgb kPink{236, 72, 153};         // non-shim connections, none with TEM on
inline constexpr Rgb kLavender{196, 181, 253};    // some non-shim connections with TEM on
inline constexpr Rgb kPurple{139, 92, 246};       // all non-shim connections with TEM on
inline constexpr Rgb kFireOrange{255, 106, 0};    // an update is available
inline constexpr Rgb kBrightRed{255, 26, 26};     // a tool call was blocked

}  // namespace quor
