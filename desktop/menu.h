#pragma once
// A program's main menu as a table: menus with their items, shortcuts and
// actions. The toolkit layer builds its menu bar from it.
#include <string>
#include <vector>

namespace quor {

enum class MenuAction {
  None,  // a separator
  About,
  HideApp,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ReloadDashboard,
  Minimize,
  Zoom,
  CloseWindow,
};

struct MenuItemSpec {
  std::string title;        // empty for a separator
  std::string accelerator;  // GTK accelerator text, "<Control>q"; empty for none
  MenuAction action = MenuAction::None;
};

struct MenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
};

}  // namespace quor
