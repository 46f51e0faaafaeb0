/*
 * Builds the lock screen as an event box laid over the window's content overlay. A drawing area
 * paints the opaque lock colour, and a column of title, subtitle and button is placed by a custom
 * position handler. Showing raises the lock to the top and turns off the web view's input; hiding
 * turns it back on. While the view exists, it replaces GDK's event handler so each input event is
 * reported to the activity handler before normal dispatch.
 */
#include "gui/linux/gtk_lock_view.h"

#include <string>

namespace quor {

namespace {

// The lock's colour: red 0.047, green 0.047, blue 0.078, opaque.
constexpr double lock_red = 0.047, lock_green = 0.047, lock_blue = 0.078;

GtkWidget* text_label(std::string_view text, int pixels, bool bold, double white) {
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  // The design's points are logical pixels.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(pixels * PANGO_SCALE));
  if (bold) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  // white is a grey level from 0 to 1, scaled to 16 bits and rounded: 0.7 gives 45874.5 + 0.5, so
  // 45875.
  auto level = static_cast<guint16>(white * 65535.0 + 0.5);
  pango_attr_list_insert(attrs, pango_attr_foreground_new(level, level, level));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  return label;
}

}  // namespace

GtkLockView::GtkLockView(GtkWindow* window, WebView* web_view) : window_(window), web_view_(web_view) {
  root_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(root_), TRUE);
  // Filling both ways makes the lock cover the whole host overlay.
  gtk_widget_set_halign(root_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(root_, GTK_ALIGN_FILL);

  GtkWidget* inner = gtk_overlay_new();
  GtkWidget* background = gtk_drawing_area_new();
  g_signal_connect(background, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_container_add(GTK_CONTAINER(inner), background);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The title is 22 px bold white and the subtitle 13 px at 70% white, 10 px below it; the button
  // sits 24 px further down.
  title_ = text_label(lock_title_text, 22, true, 1.0);
  GtkWidget* subtitle = text_label(lock_subtitle_text, 13, false, 0.7);
  gtk_widget_set_margin_top(subtitle, 10);
  button_ = gtk_button_new_with_label(std::string(lock_button_text).c_str());
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(button_, 24);
  // can-default here plus grab_default in showOverlay lets Return activate the button.
  gtk_widget_set_can_default(button_, TRUE);
  g_signal_connect(button_, "clicked", G_CALLBACK(on_unlock_clicked), this);
  gtk_box_pack_start(GTK_BOX(column), title_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), subtitle, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), button_, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(inner), column);
  // The handler places the column, the one child added to the inner overlay, while the background
  // fills the inner overlay as its main child.
  g_signal_connect(inner, "get-child-position", G_CALLBACK(on_child_position), this);
  gtk_container_add(GTK_CONTAINER(root_), inner);

  // host_overlay is null only without a window; the lock is then built but placed nowhere.
  if (GtkOverlay* host = host_overlay()) {
    gtk_overlay_add_overlay(host, root_);
    gtk_widget_show_all(root_);
  }
  // Every event of the process now passes through on_event until the destructor puts back a
  // handler that only dispatches.
  gdk_event_handler_set(on_event, this, nullptr);
}

GtkLockView::~GtkLockView() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

GtkOverlay* GtkLockView::host_overlay() {
  if (window_ == nullptr) return nullptr;
  // An existing overlay is reused. Otherwise the content moves into a new overlay, with a
  // reference held so removing it from the window does not destroy it.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
  if (content != nullptr && GTK_IS_OVERLAY(content)) return GTK_OVERLAY(content);
  GtkWidget* host = gtk_overlay_new();
  if (content != nullptr) {
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window_), content);
    gtk_container_add(GTK_CONTAINER(host), content);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(window_), host);
  gtk_widget_show(host);
  return GTK_OVERLAY(host);
}

void GtkLockView::showOverlay() {
  if (web_view_ != nullptr) web_view_->set_input_enabled(false);
  GtkWidget* host = gtk_widget_get_parent(root_);
  // -1 moves the lock to the last overlay position, above overlays added after it.
  if (host != nullptr && GTK_IS_OVERLAY(host)) gtk_overlay_reorder_overlay(GTK_OVERLAY(host), root_, -1);
  gtk_widget_show(root_);
  gtk_widget_grab_default(button_);
  gtk_widget_grab_focus(button_);
}

void GtkLockView::hideOverlay() {
  gtk_widget_hide(root_);
  if (web_view_ != nullptr) web_view_->set_input_enabled(true);
}

void GtkLockView::presentWindow() {
  if (window_ != nullptr) gtk_window_present(window_);
}

void GtkLockView::on_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkLockView*>(data);
  bool activity = false;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      // Only the primary and secondary buttons count; middle and extra buttons do not.
      activity = event->button.button == 1 || event->button.button == 3;
      break;
    case GDK_MOTION_NOTIFY:
    case GDK_KEY_PRESS:
    case GDK_SCROLL:
      activity = true;
      break;
    default:
      break;
  }
  if (activity && self->activity_) self->activity_();
  gtk_main_do_event(event);  // never swallowed
}

gboolean GtkLockView::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<GtkLockView*>(data);
  GtkWidget* parent = gtk_widget_get_parent(child);
  int width = gtk_widget_get_allocated_width(parent), height = gtk_widget_get_allocated_height(parent);
  GtkRequisition natural;
  gtk_widget_get_preferred_size(child, nullptr, &natural);
  int title_height = 0;
  gtk_widget_get_preferred_height(self->title_, nullptr, &title_height);
  // The title's vertical centre 30 above the overlay's centre; the rest below it.
  allocation->width = natural.width;
  allocation->height = natural.height;
  allocation->x = (width - natural.width) / 2;
  // For a 600-high overlay and a 30-high title, y = 300 - 30 - 15 = 255, so the title's centre is
  // at 270.
  allocation->y = height / 2 - 30 - title_height / 2;
  // TRUE tells GTK to use this allocation.
  return TRUE;
}

gboolean GtkLockView::on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, lock_red, lock_green, lock_blue, 1.0);
  // cairo_paint covers the whole drawing area, hiding everything beneath the lock.
  cairo_paint(cr);
  return FALSE;
}

void GtkLockView::on_unlock_clicked(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkLockView*>(data);
  if (self->unlock_) self->unlock_();
}

}  // namespace quor
