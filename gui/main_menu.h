#pragma once
// quor-gui's main menu: four menus with their items, shortcuts and actions.
#include <vector>

#include "desktop/menu.h"

namespace quor {

// The application menu (titled "quor"), "Edit", "View" and "Window".
std::vector<MenuSpec> mainMenu();

}  // namespace quor
