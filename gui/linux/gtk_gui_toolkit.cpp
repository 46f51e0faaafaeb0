/*
 * Implements the GUI toolkit on GTK 3. It builds one application window whose content is an
 * overlay painted in the main window colour, puts the WebKit view into that overlay, and sends
 * menu actions and the window's close button to the AppDelegate set on it. The minimized state is
 * tracked from window-state events so windowVisible can report it. Background work runs on
 * detached threads tracked by workers_, which the destructor waits for.
 */
#include "gui/linux/gtk_gui_toolkit.h"

#include <cmath>
#include <string>
#include <thread>

#include "desktop/linux/gtk_menu_bar.h"

namespace quor {

namespace {

// Rounds to the nearest integer with halves away from zero, so 799.5 points become 800 pixels.
int pixels(double points) { return static_cast<int>(std::lround(points)); }

// The window's colour behind the content, which shows while the page has
// not painted; the menu bar keeps the theme's colours.
gboolean paint_background(GtkWidget* widget, cairo_t* cr, gpointer) {
  // Fills the whole allocation with the colour, alpha included. Returning FALSE lets the overlay
  // draw its children, the web view among them, on top.
  cairo_set_source_rgba(cr, kMainWindowColour[0], kMainWindowColour[1], kMainWindowColour[2], kMainWindowColour[3]);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

GtkGuiToolkit::~GtkGuiToolkit() {
  // Handlers connected with this object as data are removed first, so no delete or state event
  // reaches it while the workers are waited for.
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  workers_.wait_until_done();
}

void GtkGuiToolkit::buildMainMenu() {
  set_gtk_menu_bar(app_, mainMenu(), [this](MenuAction action) { perform(action); });
}

void GtkGuiToolkit::perform(MenuAction action) {
  // When the shared handler takes the action, the switch below is skipped.
  if (perform_common_action(webView_.get(), window_, action)) return;
  switch (action) {
    case MenuAction::ShowAll:
      // Only a visible window is deiconified; a hidden one stays hidden.
      if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_deiconify(window_);
      break;
    case MenuAction::Quit:
      // With no delegate, as after setDelegate(nullptr), the delegate's actions do nothing.
      if (delegate_) delegate_->quitApp();
      break;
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
    case MenuAction::Undo:
    case MenuAction::Redo:
    case MenuAction::Cut:
    case MenuAction::Copy:
    case MenuAction::Paste:
    case MenuAction::SelectAll:
    case MenuAction::About:
    case MenuAction::HideApp:
    case MenuAction::Minimize:  // done above
    case MenuAction::HideOthers:
    case MenuAction::None: break;
  }
}

std::optional<ScreenRect> GtkGuiToolkit::mainScreenVisibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Falls back to the first monitor when none is primary. With no display or no monitor, nullopt
  // is returned. The work area leaves out panels.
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
  // The position is a request to the window manager, which may place the window elsewhere.
  gtk_window_move(window_, pixels(rect.x), pixels(rect.y));
  GdkGeometry hints{};
  hints.min_width = pixels(kMainWindowMinWidth);
  hints.min_height = pixels(kMainWindowMinHeight);
  // Only the minimum size is hinted; the other zeroed fields are ignored by the mask.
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
  // With no delegate, the close is refused. TRUE stops GTK from destroying the window; FALSE lets
  // the default handler close it.
  bool close = toolkit->delegate_ ? toolkit->delegate_->windowShouldClose() : false;
  return close ? FALSE : TRUE;
}

gboolean GtkGuiToolkit::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Each event overwrites the flag from the new state alone, so restoring the window clears it.
  static_cast<GtkGuiToolkit*>(self)->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkGuiToolkit::setApplicationIcon(const std::string& path) {
  GError* error = nullptr;
  // A missing or unreadable icon is ignored, and its error is freed.
  if (!gtk_window_set_default_icon_from_file(path.c_str(), &error)) g_clear_error(&error);
}

WebView& GtkGuiToolkit::createWebView(const WebViewOptions& options) {
  webView_ = std::make_unique<WebKitWebViewHost>(options, alerts_);
  // The view becomes the overlay's main child, beneath any overlays such as the lock.
  gtk_container_add(GTK_CONTAINER(content_), webView_->widget());
  gtk_widget_show(webView_->widget());
  return *webView_;
}

void GtkGuiToolkit::presentWindow() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  // Showing then presenting maps a hidden window, then raises and focuses it.
  gtk_window_present(window_);
}

void GtkGuiToolkit::orderOutWindow() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

bool GtkGuiToolkit::windowVisible() const {
  // A window that is shown but minimized counts as not visible.
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !iconified_;
}

void GtkGuiToolkit::terminate() { g_application_quit(G_APPLICATION(app_)); }

void GtkGuiToolkit::runInBackground(std::function<void()> work) {
  // The thread is detached; workers_ wraps the work so the destructor can wait for it.
  std::thread(workers_.track(std::move(work))).detach();
}

}  // namespace quor
