/*
 * Builds the tray's fixed menu and maps a chosen item id to a command. The item ids set in
 * tray_menu are the strings that menu_command compares against. menu_event_loop waits on the
 * channel, maps each id with the real path_exists, and hands the command to the Opener or to the
 * quit callback.
 */
#include "tray/tray_menu.h"

#include "base/paths.h"

namespace quor {

std::vector<MenuEntry> tray_menu() {
  using E = MenuEntry;
  // Names are padded so that the dashes line up within each group; the tests rebuild these
  // columns, so any change must keep them aligned.
  std::vector<E> legend{
      E::disabled("The icon breathes between two states every 15s:"),
      E::separator(),
      E::disabled("Shim protection"),
      E::disabled("  Teal   -  All shims protected"),
      E::disabled("  Gold   -  Partially protected"),
      E::disabled("  Red    -  Not protected"),
      E::disabled("  Gray   -  Not connected"),
      E::separator(),
      E::disabled("Non-shim TEM"),
      E::disabled("  Sky Blue  -  No non-shim connections"),
      E::disabled("  Pink      -  Non-shim, no TEM on"),
      E::disabled("  Lavender  -  Partial TEM coverage"),
      E::disabled("  Purple    -  Full TEM coverage"),
      E::separator(),
      E::disabled("Fire Orange  -  Update available"),
      E::disabled("Bright Red flash  -  Tool call blocked"),
  };
  std::vector<E> settings{
      E::item("Bridge Connections...", "bridges"),
      E::item("Security Policies...", "policies"),
  };
  // The order is fixed, because the item path constants index this list (0 is the status, 2 to 4
  // are the counts). An entry inserted above them would shift their slots.
  return {
      E::disabled("quor: Starting..."),
      E::separator(),
      E::disabled("Active Servers: 0"),
      E::disabled("Calls Today: 0"),
      E::disabled("Blocked: 0"),
      E::submenu("What the icon colors mean", std::move(legend)),
      E::separator(),
      E::item("Open quor GUI...", "dashboard"),
      E::submenu("Settings", std::move(settings)),
      E::separator(),
      E::item("About quor", "about"),
      E::item("Quit quor", "quit"),
  };
}

MenuCommand menu_command(std::string_view id, const TrayTargets& targets,
                         const std::function<bool(const std::string&)>& exists) {
  using K = MenuCommand::Kind;
  // The folder is checked on every choice, so an application installed or removed while the tray
  // runs is noticed.
  if (id == "dashboard" || id == "bridges" || id == "policies") {
    if (exists(targets.app_dir)) return {K::OpenApplication, targets.app_dir};
    return {K::OpenUrl, std::string(kDashboardRoot)};
  }
  if (id == "about") return {K::OpenUrl, targets.product_site};
  if (id == "quit") return {K::Quit, {}};
  // Any other id, including near matches and the empty string, gives Nothing.
  return {};
}

void menu_event_loop(MenuEventChannel& events, Opener& opener, const TrayTargets& targets,
                     const std::function<void()>& quit) {
  while (auto id = events.wait()) {
    MenuCommand command = menu_command(*id, targets, path_exists);
    switch (command.kind) {
      // A failure to start is no concern of the tray's.
      case MenuCommand::Kind::OpenApplication: (void)opener.open_application(command.target); break;
      case MenuCommand::Kind::OpenUrl: (void)opener.open_url(command.target); break;
      // In tests, quit closes the channel instead, and the loop ends at the next wait.
      case MenuCommand::Kind::Quit: quit(); break;
      case MenuCommand::Kind::Nothing: break;
    }
  }
}

}  // namespace quor
