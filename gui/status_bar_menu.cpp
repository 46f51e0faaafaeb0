/*
 * Describes the status-bar item as plain data: the menu rows, the places of the two rows whose
 * text changes, and the colour and texts for each health state. statusBarMenu records the status
 * line and login switch by tag, so the manager can retitle them later; statusLook picks the look
 * from health and out-of-date flags.
 */
#include "gui/status_bar_menu.h"

#include <string>

namespace quor {

namespace {

// Each legend row is a filled circle set off by two spaces on each side, then the text.
std::string legendRow(std::string_view text) { return "  \u25CF  " + std::string(text); }

}  // namespace

std::optional<MenuPath> StatusBarMenu::itemWithTag(int tag) const {
  auto it = tags.find(tag);
  if (it == tags.end()) return std::nullopt;
  return it->second;
}

std::string_view loginSwitchTitle(bool launchAgentInstalled) {
  return launchAgentInstalled ? "Disable Start on Login" : "Enable Start on Login";
}

StatusBarMenu statusBarMenu(bool launchAgentInstalled) {
  using E = MenuEntry;
  StatusBarMenu menu;
  menu.entries = {
      E::disabled("quor Agent Protection"),
      E::disabled(std::string(kStartingStatusText)),
      E::separator(),
      E::item("Open quor GUI", std::string(kOpenWindowItem)).with_shortcut("o"),
      E::separator(),
      E::disabled("Menu bar icon:"),
      E::disabled(legendRow("Teal  - Protected & current")),
      E::disabled(legendRow("Amber - Update available")),
      E::disabled(legendRow("Grey  - Not connected")),
      E::separator(),
      E::item(std::string(loginSwitchTitle(launchAgentInstalled)), std::string(kLoginSwitchItem)),
      E::separator(),
      E::item("Quit quor", std::string(kQuitItem)).with_shortcut("q"),
  };
  // Paths are indices into entries, separators included: 1 is the "Status: Starting..." row and 10
  // the login switch, so moving a row means changing these numbers.
  menu.tags = {{kStatusLineTag, {1}}, {kLoginSwitchTag, {10}}};
  return menu;
}

StatusLook statusLook(bool healthy, bool outOfDate) {
  // Unhealthy is checked first, so the out-of-date flag has no effect while the gateway is
  // unreachable.
  if (!healthy) {
    return {kNotConnectedGrey,
            "quor: Not connected. The quor service is not reachable, so you are not protected right now.",
            "Status: Not Connected"};
  }
  if (outOfDate) {
    return {kUpdateAmber,
            "quor: Update available. You are protected, but a newer version exists. Update to stay best protected.",
            "Status: Update available"};
  }
  return {kProtectedTeal, "quor: Protected and current. Your MCP tool calls are being intercepted at the shim.",
          "Status: Protected & current"};
}

}  // namespace quor
