#pragma once
// The main-thread side of the tray: each status poll picks the colours, may
// start a red flash and rewrites the status lines and the tooltip; each tick
// draws the icon when its colour changed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "desktop/status_icon.h"
#include "tray/colors.h"
#include "tray/poller.h"

namespace quor {

struct StateText {
  std::string_view title;
  std::string_view description;
};

Rgb shim_color_for(const ProtectionStatus& s);
Rgb nonshim_color_for(const ProtectionStatus& s);
StateText state_text_for(const StatusUpdate& u);

inline constexpr double kFlashSeconds = 0.9;

struct TrayState {
  using TimePoint = std::chrono::steady_clock::time_point;

  TrayState(StatusIcon& icon, std::function<TimePoint()> clock, std::function<RgbaImage(Rgb)> icon_maker)
      : tray_icon(icon), now(std::move(clock)), make_icon(std::move(icon_maker)), started_at(now()) {}

  // Seconds on the animation clock: whole seconds plus nanoseconds / 1e9.
  double clock() const;

  StatusIcon& tray_icon;
  std::function<TimePoint()> now;
  std::function<RgbaImage(Rgb)> make_icon;
  TimePoint started_at;
  double flash_until = 0.0;
  std::uint64_t prev_blocked = 0;
  bool have_prev_blocked = false;
  Rgb shim_color = kGray;
  Rgb nonshim_color = kSkyBlue;
  bool update_available = false;
  Rgb last_drawn_color{1, 1, 1};  // no tick gives it, so the first tick draws
};

void apply_status(TrayState& state, const StatusUpdate& u);
void animation_tick(TrayState& state);

// The icon's colour at `t`: the flash, else Fire Orange while an update is
// available, else the breath between the two status colours.
Rgb tick_color(const TrayState& state, double t);

}  // namespace quor
