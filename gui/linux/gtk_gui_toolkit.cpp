#include "gui/linux/gtk_gui_toolkit.h"

#include <cmath>
#include <string>
#include <thread>

#include "desktop/build_settings.h"

namespace quor {

namespace {

struct ActionName {
  MenuAction action;
  const char* name;
};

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
  return nullptr;
}

struct ActionData {
  GtkGuiToolkit* toolkit;
  MenuAction action;
};

int pixels(double points) { return static_cast<int>(std::lround(points)); }

// The window's colour behind the content, which shows while the page has
// not painted; the menu bar keeps the theme's colours.
gboolean paint_background(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, kMainWindowColour[0], kMainWindowColour[1], kMainWindowColour[2], kMainWindowColour[3]);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

GtkGuiToolkit::~GtkGuiToolkit() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

void GtkGuiToolkit::buildMainMenu() {
  GMenu* bar = g_menu_new();
  for (const MenuSpec& spec : mainMenu()) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItemSpec& item : spec.items) {
      if (item.action == MenuAction::None) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      const char* name = action_name(item.action);
      auto* data = new ActionData{this, item.action};
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_signal_connect_data(
          action, "activate",
          G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
            auto* a = static_cast<ActionData*>(d);
            a->toolkit->perform(a->action);
          }),
          data, [](gpointer d, GClosure*) { delete static_cast<ActionData*>(d); }, GConnectFlags(0));
      // Other applications' windows are not ours to hide.
      if (item.action == MenuAction::HideOthers) g_simple_action_set_enabled(action, FALSE);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
      g_object_unref(action);
      std::string detailed = std::string("app.") + name;
      g_menu_append(section, item.title.c_str(), detailed.c_str());
      if (!item.accelerator.empty()) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
      }
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, spec.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void GtkGuiToolkit::perform(MenuAction action) {
  WebKitWebView* web = webView_ ? WEBKIT_WEB_VIEW(webView_->widget()) : nullptr;
  auto edit = [web](const char* command) {
    if (web) webkit_web_view_execute_editing_command(web, command);
  };
  switch (action) {
    case MenuAction::About:
      gtk_show_about_dialog(window_, "program-name", "quor", "version", std::string(build_settings::version).c_str(),
                            nullptr);
      break;
    case MenuAction::HideApp:
    case MenuAction::Minimize:
      if (window_) gtk_window_iconify(window_);
      break;
    case MenuAction::ShowAll:
      if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_deiconify(window_);
      break;
    case MenuAction::Quit:
      if (delegate_) delegate_->quitApp();
      break;
    case MenuAction::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuAction::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuAction::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case MenuAction::ReloadDashboard:
      if (delegate_) delegate_->reloadDashboard();
      break;
    case MenuAction::Zoom:
      if (window_) {
        if (gtk_window_is_maximized(window_)) {
          gtk_window_unmaximize(window_);
        } else {
          gtk_window_maximize(window_);
        }
      }
      break;
    case MenuAction::CloseWindow:
      if (delegate_) delegate_->windowShouldClose();
      break;
    case MenuAction::HideOthers:
    case MenuAction::None: break;
  }
}

std::optional<ScreenRect> GtkGuiToolkit::mainScreenVisibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return ScreenRect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

void GtkGuiToolkit::createWindow(const ScreenRect& rect) {
  GtkWidget* window = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, std::string(kMainWindowTitle).c_str());
  gtk_window_set_default_size(window_, pixels(rect.width), pixels(rect.height));
  gtk_window_move(window_, pixels(rect.x), pixels(rect.y));
  GdkGeometry hints{};
  hints.min_width = pixels(kMainWindowMinWidth);
  hints.min_height = pixels(kMainWindowMinHeight);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

  content_ = gtk_overlay_new();
  g_signal_connect(content_, "draw", G_CALLBACK(paint_background), nullptr);
  gtk_container_add(GTK_CONTAINER(window), content_);
  gtk_widget_show(content_);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  alerts_.set_parent(window_);
}

gboolean GtkGuiToolkit::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* toolkit = static_cast<GtkGuiToolkit*>(self);
  bool close = toolkit->delegate_ ? toolkit->delegate_->windowShouldClose() : false;
  return close ? FALSE : TRUE;
}

gboolean GtkGuiToolkit::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkGuiToolkit*>(self)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkGuiToolkit::setApplicationIcon(const std::string& path) {
  GError* error = nullptr;
  if (!gtk_window_set_default_icon_from_file(path.c_str(), &error)) g_clear_error(&error);
}

WebView& GtkGuiToolkit::createWebView(const WebViewOptions& options) {
  webView_ = std::make_unique<WebKitWebViewHost>(options, alerts_);
  gtk_container_add(GTK_CONTAINER(content_), webView_->widget());
  gtk_widget_show(webView_->widget());
  return *webView_;
}

void GtkGuiToolkit::presentWindow() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void GtkGuiToolkit::orderOutWindow() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

bool GtkGuiToolkit::windowVisible() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !iconified_;
}

void GtkGuiToolkit::terminate() { g_application_quit(G_APPLICATION(app_)); }

void GtkGuiToolkit::runInBackground(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace quor
