#pragma once
// The lock screen on GTK: an opaque overlay above everything in the window
// with "quor is locked", its subtitle and the "Unlock" button (Return presses
// it), and the monitor of this program's input that restarts the idle timer.
#include <gtk/gtk.h>

#include <functional>

#include "desktop/web_view.h"
#include "gui/lock_manager.h"

namespace quor {

class GtkLockView final : public LockView {
 public:
  // Lays the overlay over the window's content, putting that content into a
  // GtkOverlay when it is not one. The overlay is built shown. `web_view`
  // (may be null) takes no input while the overlay is shown.
  GtkLockView(GtkWindow* window, WebView* web_view);
  ~GtkLockView() override;
  GtkLockView(const GtkLockView&) = delete;
  GtkLockView& operator=(const GtkLockView&) = delete;

  // The "Unlock" button's action.
  void set_unlock_action(std::function<void()> action) { unlock_ = std::move(action); }
  // Called for every key press, left or right button press, pointer motion
  // and scroll delivered to this program, whatever window or widget gets it.
  void set_activity_handler(std::function<void()> handler) { activity_ = std::move(handler); }

  void showOverlay() override;
  void hideOverlay() override;
  void presentWindow() override;

  GtkWidget* overlay_widget() const { return root_; }

 private:
  static void on_event(GdkEvent* event, gpointer self);
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer);
  static void on_unlock_clicked(GtkButton*, gpointer self);
  GtkOverlay* host_overlay();

  GtkWindow* window_;
  WebView* web_view_;
  GtkWidget* root_ = nullptr;   // the overlay, an event box that takes every click
  GtkWidget* title_ = nullptr;
  GtkWidget* button_ = nullptr;
  std::function<void()> unlock_;
  std::function<void()> activity_;
};

}  // namespace quor
