#pragma once
// A GtkApplication's menu bar built from a menu table, and the menu actions
// that every desktop program takes the same way.
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "desktop/menu.h"

namespace quor {

class WebKitWebViewHost;

// One "app.<name>" action per item, with its shortcut; activating it calls
// `perform` with the item's action. Separators split a menu into sections.
void set_gtk_menu_bar(GtkApplication* app, const std::vector<MenuSpec>& menus,
                      const std::function<void(MenuAction)>& perform);

// The actions every program's window takes alike: Undo, Redo, Cut, Copy,
// Paste and Select All act on the page in `view`, About shows quor's about
// box over `window`, Hide and Minimize iconify it (either may be null). False
// for every other action.
bool perform_common_action(WebKitWebViewHost* view, GtkWindow* window, MenuAction action);

}  // namespace quor
