/*
 * Describes the main menu as data: four menus, each item with a title, a GTK-style accelerator
 * string and an action. An empty accelerator means no shortcut, and a default-constructed item
 * serves as a separator. Each call returns a new list.
 */
#include "gui/main_menu.h"

namespace quor {

std::vector<MenuSpec> mainMenu() {
  const MenuItemSpec separator{};
  return {
      {"quor",
       {
           {"About quor", "", MenuAction::About},
           separator,
           {"Hide quor", "<Control>h", MenuAction::HideApp},
           {"Hide Others", "<Alt><Control>h", MenuAction::HideOthers},
           {"Show All", "", MenuAction::ShowAll},
           separator,
           {"Quit quor", "<Control>q", MenuAction::Quit},
       }},
      {"Edit",
       {
           {"Undo", "<Control>z", MenuAction::Undo},
           {"Redo", "<Shift><Control>z", MenuAction::Redo},
           separator,
           {"Cut", "<Control>x", MenuAction::Cut},
           {"Copy", "<Control>c", MenuAction::Copy},
           {"Paste", "<Control>v", MenuAction::Paste},
           {"Select All", "<Control>a", MenuAction::SelectAll},
       }},
      {"View", {{"Reload Dashboard", "<Control>r", MenuAction::ReloadDashboard}}},
      {"Window",
       {
           {"Minimize", "<Control>m", MenuAction::Minimize},
           {"Zoom", "", MenuAction::Zoom},
           separator,
           {"Close Window", "<Control>w", MenuAction::CloseWindow},
       }},
  };
}

}  // namespace quor
