#include "gui/main_window_layout.h"

#include <algorithm>

namespace quor {

// For example, a 1920 by 1080 frame at the origin gives min(1632, 1400) = 1400 by min(918, 900) =
// 900, placed at (260, 90).
ScreenRect mainWindowFrame(std::optional<ScreenRect> visibleFrame) {
  ScreenRect frame = visibleFrame.value_or(ScreenRect{0, 0, 1200, 800});
  ScreenRect window;
  window.width = std::min(frame.width * 0.85, 1400.0);
  window.height = std::min(frame.height * 0.85, 900.0);
  window.x = frame.x + (frame.width - window.width) * 0.5;
  window.y = frame.y + (frame.height - window.height) * 0.5;
  return window;
}

}  // namespace quor
