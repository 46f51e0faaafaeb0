#pragma once
// What the status-bar item shows: its menu with the tagged status line and
// start-at-login switch, the icon's colours and the texts of each state.
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/status_icon.h"

namespace quor {

inline constexpr int kStatusLineTag = 100;
inline constexpr int kLoginSwitchTag = 200;

// Ids of the menu's three active items.
inline constexpr std::string_view kOpenWindowItem = "open";
inline constexpr std::string_view kLoginSwitchItem = "start-at-login";
inline constexpr std::string_view kQuitItem = "quit";

inline constexpr std::string_view kStartingStatusText = "Status: Starting...";

// Components from 0 to 1, as the drawing takes them.
struct StatusColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  friend bool operator==(const StatusColor&, const StatusColor&) = default;
};

inline constexpr StatusColor kProtectedTeal{0.176, 0.831, 0.749, 1.0};
inline constexpr StatusColor kUpdateAmber{0.96, 0.62, 0.04, 1.0};
// The desktop's counterpart of a secondary label: the legend's grey.
inline constexpr StatusColor kNotConnectedGrey{156 / 255.0, 163 / 255.0, 175 / 255.0, 1.0};

struct StatusBarMenu {
  std::vector<MenuEntry> entries;
  std::map<int, MenuPath> tags;  // tag -> the entry's place

  std::optional<MenuPath> itemWithTag(int tag) const;
};

// The thirteen rows, the switch's title following `launchAgentInstalled`.
StatusBarMenu statusBarMenu(bool launchAgentInstalled);

std::string_view loginSwitchTitle(bool launchAgentInstalled);

// The presentation of one state. Out of date counts only while healthy.
struct StatusLook {
  StatusColor color;
  std::string_view tooltip;
  std::string_view statusText;
};
StatusLook statusLook(bool healthy, bool outOfDate);

}  // namespace quor
