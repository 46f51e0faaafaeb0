#pragma once
// The main window's fixed look and its place on the screen.
#include <optional>
#include <string_view>

namespace quor {

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

inline constexpr std::string_view kMainWindowTitle = "quor MCP Attack Prevention Shim";
inline constexpr double kMainWindowMinWidth = 800;
inline constexpr double kMainWindowMinHeight = 600;
// Red, green, blue, alpha of the window's background.
inline constexpr double kMainWindowColour[4] = {0.047, 0.047, 0.078, 1.0};

// 85 % of the screen's visible frame, at most 1400 by 900, centred in it; the
// frame is 1200 by 800 at the origin when there is no screen.
ScreenRect mainWindowFrame(std::optional<ScreenRect> visibleFrame);

}  // namespace quor
