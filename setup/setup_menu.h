#pragma once
// quor-setup's main menu: the application menu, "Edit" and "Window".
#include <vector>

#include "desktop/menu.h"

namespace quor {

std::vector<MenuSpec> setup_main_menu();

}  // namespace quor
