#pragma once
// Input anywhere on the X display, other programs' windows included: key
// presses, left button presses and pointer motion, seen as XInput 2 raw events
// on a connection of our own (GTK's own event selection stays untouched). On
// other displays (Wayland) there is no such monitor and nothing is reported.
#include <glib.h>

#include <functional>

namespace quor {

class X11InputMonitor {
 public:
  // `on_input` runs on the main loop.
  explicit X11InputMonitor(std::function<void()> on_input);
  ~X11InputMonitor();
  X11InputMonitor(const X11InputMonitor&) = delete;
  X11InputMonitor& operator=(const X11InputMonitor&) = delete;

  // Whether the display could be watched.
  bool active() const { return display_ != nullptr; }

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  std::function<void()> on_input_;
  void* display_ = nullptr;  // Display*
  int opcode_ = 0;
  guint source_ = 0;
};

}  // namespace quor
