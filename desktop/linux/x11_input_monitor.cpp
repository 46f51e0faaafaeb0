/*
 * Opens a second X connection to the display GTK uses and selects XInput 2 raw key, button and
 * motion events from all master devices on the root window. A GLib watch on that connection's
 * descriptor then drains events in on_readable. On any failure the constructor leaves display_
 * null and source_ zero, which active() reports and the destructor checks.
 */
#include "desktop/linux/x11_input_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace quor {

X11InputMonitor::X11InputMonitor(std::function<void()> on_input) : on_input_(std::move(on_input)) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return;
  Display* display = XOpenDisplay(gdk_display_get_name(gdk_display));
  if (display == nullptr) return;
  // major and minor carry the requested XInput version 2.0 into XIQueryVersion, which fails if the
  // server lacks it; opcode_ is what on_readable matches event cookies against.
  int event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // The selection would otherwise stay in Xlib's output buffer until some later request.
  XFlush(display);
  display_ = display;
  source_ = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_readable, this);
}

X11InputMonitor::~X11InputMonitor() {
  if (source_ != 0) g_source_remove(source_);
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

gboolean X11InputMonitor::on_readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<X11InputMonitor*>(data);
  auto* display = static_cast<Display*>(self->display_);
  bool input = false;
  // Drains the whole queue on each wake-up: events Xlib has already read off the socket would not
  // make the descriptor readable again.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // Events of other extensions, and cookies whose data cannot be fetched, are skipped without
    // XFreeEventData.
    if (cookie->type != GenericEvent || cookie->extension != self->opcode_ || !XGetEventData(display, cookie))
      continue;
    if (cookie->evtype == XI_RawButtonPress) {
      input = input || static_cast<XIRawEvent*>(cookie->data)->detail == 1;  // the left button
    } else {
      input = true;
    }
    XFreeEventData(display, cookie);
  }
  // One report per wake-up is enough for a timer that restarts.
  if (input && self->on_input_) self->on_input_();
  return G_SOURCE_CONTINUE;
}

}  // namespace quor
