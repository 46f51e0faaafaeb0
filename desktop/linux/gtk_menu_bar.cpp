/*
 * Builds a GtkApplication menu bar from MenuSpec tables and handles the menu actions every window
 * treats the same. Each item becomes a GSimpleAction, named from kActionNames and registered as
 * "app.<name>", whose activate handler calls perform with the item's MenuAction. MenuAction::None
 * items act as separators. perform_common_action runs the shared actions, trying the WebKit
 * editing commands first.
 */
#include "desktop/linux/gtk_menu_bar.h"

#include <webkit2/webkit2.h>

#include <string>

#include "desktop/build_settings.h"
#include "desktop/linux/webkit_web_view.h"

namespace quor {

namespace {

struct ActionName {
  MenuAction action;
  const char* name;
};

// Each action's GAction name; action_name searches it linearly and gives "none" for any action not
// listed.
constexpr ActionName kActionNames[] = {
    {MenuAction::About, "about"},       {MenuAction::HideApp, "hide"},
    {MenuAction::HideOthers, "hide-others"}, {MenuAction::ShowAll, "show-all"},
    {MenuAction::Quit, "quit"},         {MenuAction::Undo, "undo"},
    {MenuAction::Redo, "redo"},         {MenuAction::Cut, "cut"},
    {MenuAction::Copy, "copy"},         {MenuAction::Paste, "paste"},
    {MenuAction::SelectAll, "select-all"}, {MenuAction::ReloadDashboard, "reload-dashboard"},
    {MenuAction::Minimize, "minimize"}, {MenuAction::Zoom, "zoom"},
    {MenuAction::CloseWindow, "close-window"},
};

const char* action_name(MenuAction action) {
  for (const ActionName& a : kActionNames)
    if (a.action == action) return a.name;
  return "none";
}

// Per-item heap copy of perform and the item's action, freed by the closure's destroy notify when
// the handler goes away.
struct MenuCall {
  std::function<void(MenuAction)> perform;
  MenuAction action;
};

}  // namespace

void set_gtk_menu_bar(GtkApplication* app, const std::vector<MenuSpec>& menus,
                      const std::function<void(MenuAction)>& perform) {
  GMenu* bar = g_menu_new();
  for (const MenuSpec& spec : menus) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItemSpec& item : spec.items) {
      // A separator closes the current section, appends it and starts a new one; a separator first
      // in a menu yields an empty section.
      if (item.action == MenuAction::None) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        // The menu holds its own reference to the section, as the bar does to each menu and the
        // app to each action, so the local references are dropped.
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      const char* name = action_name(item.action);
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_signal_connect_data(
          action, "activate",
          G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* call = static_cast<MenuCall*>(data);
            call->perform(call->action);
          }),
          new MenuCall{perform, item.action}, [](gpointer data, GClosure*) { delete static_cast<MenuCall*>(data); },
          GConnectFlags(0));
      // Other applications' windows are not ours to hide.
      if (item.action == MenuAction::HideOthers) g_simple_action_set_enabled(action, FALSE);
      g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
      g_object_unref(action);
      // GtkApplication exposes app actions with the "app." prefix, so "copy" is referenced as
      // "app.copy".
      std::string detailed = std::string("app.") + name;
      g_menu_append(section, item.title.c_str(), detailed.c_str());
      if (!item.accelerator.empty()) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
      }
    }
    // The items after the last separator form the final section.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, spec.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

namespace {

bool perform_edit_action(WebKitWebViewHost* view, MenuAction action) {
  const char* command = nullptr;
  switch (action) {
    case MenuAction::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case MenuAction::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    case MenuAction::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case MenuAction::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case MenuAction::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case MenuAction::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    default: return false;
  }
  // Edit actions count as handled even without a view, so callers do not act on them again.
  if (view) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view->widget()), command);
  return true;
}

}  // namespace

bool perform_common_action(WebKitWebViewHost* view, GtkWindow* window, MenuAction action) {
  if (perform_edit_action(view, action)) return true;
  switch (action) {
    case MenuAction::About:
      gtk_show_about_dialog(window, "program-name", "quor", "version", std::string(build_settings::version).c_str(),
                            nullptr);
      return true;
    case MenuAction::HideApp:
    case MenuAction::Minimize:
      // HideApp and Minimize both just iconify; with no window they still count as handled.
      if (window) gtk_window_iconify(window);
      return true;
    default: return false;
  }
}

}  // namespace quor
