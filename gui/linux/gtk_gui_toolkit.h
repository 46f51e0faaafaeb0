#pragma once
// GuiToolkit on GTK: a GtkApplication with its menu bar and accelerators, one
// GtkApplicationWindow whose content is an overlay (the lock lays itself over
// the web view there), and the WebKitGTK web view.
#include <gtk/gtk.h>

#include <memory>

#include "desktop/linux/gtk_alerts.h"
#include "desktop/linux/webkit_web_view.h"
#include "desktop/running_work.h"
#include "gui/app_delegate.h"
#include "gui/main_menu.h"

namespace quor {

class GtkGuiToolkit final : public GuiToolkit {
 public:
  GtkGuiToolkit(GtkApplication* app, GtkAlerts& alerts) : app_(app), alerts_(alerts) {}
  // Waits for the workers it started: their owners cancelled them, and what
  // they use (the main queue, the HTTP client, the alerts) goes after it.
  ~GtkGuiToolkit() override;
  GtkGuiToolkit(const GtkGuiToolkit&) = delete;
  GtkGuiToolkit& operator=(const GtkGuiToolkit&) = delete;

  // The delegate that menu actions and the close button reach.
  void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }
  // Null until createWindow().
  GtkWindow* window() const { return window_; }

  void buildMainMenu() override;
  std::optional<ScreenRect> mainScreenVisibleFrame() override;
  void createWindow(const ScreenRect& contentRect) override;
  void setApplicationIcon(const std::string& path) override;
  WebView& createWebView(const WebViewOptions& options) override;
  void presentWindow() override;
  void orderOutWindow() override;
  bool windowVisible() const override;
  void terminate() override;
  void runInBackground(std::function<void()> work) override;

 private:
  void perform(MenuAction action);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  GtkApplication* app_;
  GtkAlerts& alerts_;
  AppDelegate* delegate_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* content_ = nullptr;  // the overlay holding the web view
  std::unique_ptr<WebKitWebViewHost> webView_;
  bool iconified_ = false;
  RunningWork workers_;
};

}  // namespace quor
