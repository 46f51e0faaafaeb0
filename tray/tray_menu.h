#pragma once
// The tray's menu, its fixed texts and what each of its items does.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/menu_events.h"
#include "desktop/opener.h"
#include "desktop/status_icon.h"

namespace quor {

// The four status lines that every status poll rewrites.
inline const MenuPath kStatusItemPath{0};
inline const MenuPath kProtectedItemPath{2};
inline const MenuPath kTemItemPath{3};
inline const MenuPath kBlockedItemPath{4};

inline constexpr std::string_view kStartTooltip = "quor -- MCP Security Gateway";
// The address and not "localhost": that name may resolve to ::1 first, where
// any account can listen on the port while the gateway holds 127.0.0.1.
inline constexpr std::string_view kDashboardRoot = "http://127.0.0.1:18400";

// The menu with its start texts: status lines, the colour legend, the
// dashboard, Settings, About and Quit.
std::vector<MenuEntry> tray_menu();

struct TrayTargets {
  std::string app_dir;       // the application folder
  std::string product_site;  // opened by About
};

struct MenuCommand {
  enum class Kind { Nothing, OpenApplication, OpenUrl, Quit };
  Kind kind = Kind::Nothing;
  std::string target;

  friend bool operator==(const MenuCommand&, const MenuCommand&) = default;
};

// What choosing the item with `id` does. The dashboard items open the
// application when anything exists at its folder, else the gateway's
// dashboard root in the browser.
MenuCommand menu_command(std::string_view id, const TrayTargets& targets,
                         const std::function<bool(const std::string&)>& path_exists);

// Body of the menu-event thread: carries out each chosen item until the
// channel closes. `quit` does not return.
void menu_event_loop(MenuEventChannel& events, Opener& opener, const TrayTargets& targets,
                     const std::function<void()>& quit);

}  // namespace quor
