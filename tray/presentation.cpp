/*
 * Turns a StatusUpdate into what the tray shows. apply_status stores the two breathing colours,
 * the update flag and the blocked count in TrayState and rewrites the menu items and tooltip.
 * animation_tick picks the colour for the current time and redraws the icon only when it changes.
 */
#include "tray/presentation.h"

#include <string>

#include "tray/breathing.h"
#include "tray/tray_menu.h"

namespace quor {

Rgb shim_color_for(const ProtectionStatus& s) {
  // A reachable gateway with 3 of 5 tools protected gives gold; 0 of 0 gives gray, as an
  // unreachable one does.
  if (!s.reachable || s.tools_total == 0) return kGray;
  if (s.tools_protected == 0) return kRed;
  if (s.tools_protected < s.tools_total) return kGold;
  return kTeal;
}

Rgb nonshim_color_for(const ProtectionStatus& s) {
  if (s.nonshim_total == 0) return kSkyBlue;
  if (s.nonshim_tem_on == 0) return kPink;
  if (s.nonshim_tem_on < s.nonshim_total) return kLavender;
  return kPurple;
}

StateText state_text_for(const StatusUpdate& u) {
  const ProtectionStatus& s = u.status;
  // An available update outranks every protection state in the text.
  if (u.update_available)
    return {"quor: Update available",
            "You are protected, but a newer quor exists. Update to stay best protected."};
  if (s.reachable && s.tools_total != 0) {
    if (s.tools_protected == 0)
      return {"quor: Not Protected", "No MCP servers are protected. Open quor to fix this."};
    if (s.tools_protected < s.tools_total)
      return {"quor: Partially Protected", "Some MCP servers are not yet routed through the shim."};
    return {"quor: Fully Protected", "All MCP servers are intercepted at the shim."};
  }
  return {"quor: Starting...", "The quor service is not reachable yet."};
}

double TrayState::clock() const {
  auto since = now() - started_at;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  // Seconds since started_at, whole seconds and the nanosecond remainder converted apart; e.g. 2 s
  // 500 ms gives 2.5.
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

void apply_status(TrayState& state, const StatusUpdate& u) {
  const ProtectionStatus& s = u.status;
  state.shim_color = shim_color_for(s);
  state.nonshim_color = nonshim_color_for(s);
  state.update_available = u.update_available;
  // Flashes only on a rise over a previously seen count, so a drop, or the first count seen while
  // have_prev_blocked is false, never flashes.
  if (state.have_prev_blocked && s.blocked_calls > state.prev_blocked)
    state.flash_until = state.clock() + kFlashSeconds;
  state.prev_blocked = s.blocked_calls;
  state.have_prev_blocked = true;

  StateText text = state_text_for(u);
  StatusIcon& icon = state.tray_icon;
  icon.set_item_text(kStatusItemPath, text.title);
  icon.set_item_text(kProtectedItemPath, "Protected: " + std::to_string(s.tools_protected) + " of " +
                                             std::to_string(s.tools_total) + " tools");
  icon.set_item_text(kTemItemPath, "Non-shim TEM: " + std::to_string(s.nonshim_tem_on) + " of " +
                                       std::to_string(s.nonshim_total));
  icon.set_item_text(kBlockedItemPath, "Blocked: " + std::to_string(s.blocked_calls));
  icon.set_tooltip(std::string(text.title) + "\n" + std::string(text.description));
}

Rgb tick_color(const TrayState& state, double t) {
  // Priority: the flash, then the update colour, then the breath between the shim and non-shim
  // colours.
  if (state.flash_until > t) return kBrightRed;
  if (state.update_available) return kFireOrange;
  return breathing_color(state.shim_color, state.nonshim_color, t);
}

void animation_tick(TrayState& state) {
  Rgb color = tick_color(state, state.clock());
  // Skips the redraw when the colour is unchanged, so a steady flash or update colour builds no
  // new image each tick.
  if (color == state.last_drawn_color) return;
  state.tray_icon.set_image(state.make_icon(color));
  state.last_drawn_color = color;
}

}  // namespace quor
