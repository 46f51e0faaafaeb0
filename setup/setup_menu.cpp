/*
 * Builds quor-setup's menu bar as plain data: three menus of labelled items, each with an
 * accelerator string (empty for none) and the action it fires.
 */
#include "setup/setup_menu.h"

namespace quor {

std::vector<MenuSpec> setup_main_menu() {
  // Reused twice in the first menu, where an item left at its defaults serves as the separator
  // line.
  const MenuItemSpec separator{};
  return {
      {"quor",
       {
           {"About quor", "", MenuAction::About},
           separator,
           {"Hide quor", "<Control>h", MenuAction::HideApp},
           separator,
           {"Quit quor", "<Control>q", MenuAction::Quit},
       }},
      {"Edit",
       {
           {"Undo", "<Control>z", MenuAction::Undo},
           {"Cut", "<Control>x", MenuAction::Cut},
           {"Copy", "<Control>c", MenuAction::Copy},
           {"Paste", "<Control>v", MenuAction::Paste},
           {"Select All", "<Control>a", MenuAction::SelectAll},
       }},
      {"Window",
       {
           {"Close", "<Control>w", MenuAction::CloseWindow},
           {"Minimize", "<Control>m", MenuAction::Minimize},
       }},
  };
}

}  // namespace quor
