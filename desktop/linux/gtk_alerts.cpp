/*
 * Shows an Alert as a modal GTK message dialog and blocks in gtk_dialog_run until it is answered.
 * run maps the style to a message type and adds the buttons with their indexes as response ids. It
 * packs an optional image, the styled labels and an optional text entry into the message area. It
 * reads back the chosen button index and the entry's text before destroying the dialog.
 */
#include "desktop/linux/gtk_alerts.h"

#include <string>

namespace quor {

namespace {

GtkMessageType message_type(AlertStyle style) {
  switch (style) {
    case AlertStyle::Informational: return GTK_MESSAGE_INFO;
    case AlertStyle::Critical: return GTK_MESSAGE_ERROR;
    // Warning, like any value outside the listed cases, falls through to the warning icon.
    case AlertStyle::Warning: break;
  }
  return GTK_MESSAGE_WARNING;
}

GtkWidget* image_widget(const RgbaImage& image) {
  // Pixels must be tightly packed 8-bit RGBA: a 2x3 image needs exactly 24 bytes, and anything
  // else gets no image widget.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  // The pixbuf keeps its own reference to the bytes, so this one can be dropped.
  g_bytes_unref(bytes);
  GtkWidget* widget = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return widget;
}

GtkWidget* label_widget(const AlertLabel& label) {
  GtkWidget* widget = gtk_label_new(label.text.c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  // Pango sizes are in 1/PANGO_SCALE points: 13 points becomes 13 * 1024 = 13312.
  pango_attr_list_insert(attrs, pango_attr_size_new(static_cast<int>(label.points * PANGO_SCALE)));
  if (label.bold) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  if (label.monospace) pango_attr_list_insert(attrs, pango_attr_family_new("monospace"));
  gtk_label_set_attributes(GTK_LABEL(widget), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_selectable(GTK_LABEL(widget), label.selectable);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  if (label.secondary) gtk_style_context_add_class(gtk_widget_get_style_context(widget), "dim-label");
  return widget;
}

}  // namespace

AlertAnswer GtkAlerts::run(const Alert& alert) {
  GtkWindow* parent = parent_ && gtk_widget_get_visible(GTK_WIDGET(parent_)) ? parent_ : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(alert.style), GTK_BUTTONS_NONE,
                                             "%s", alert.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "quor");
  if (!alert.informative_text.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informative_text.c_str());

  std::vector<std::string> buttons = alert.buttons;
  // No buttons means a single OK button at index 0.
  if (buttons.empty()) buttons = {"OK"};
  // The first button sits on the right, where GTK puts the affirmative one.
  for (size_t i = buttons.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  // Response 0 is the first button, which Enter in the text field also triggers.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  if (alert.image) {
    if (GtkWidget* image = image_widget(*alert.image)) gtk_box_pack_start(GTK_BOX(area), image, FALSE, FALSE, 0);
  }
  for (const AlertLabel& label : alert.labels) gtk_box_pack_start(GTK_BOX(area), label_widget(label), FALSE, FALSE, 0);
  GtkWidget* entry = nullptr;
  if (alert.text_field) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), alert.text_field->text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), alert.text_field->placeholder.c_str());
    gtk_widget_set_size_request(entry, alert.text_field->width, alert.text_field->height);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_halign(entry, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(area);
  if (entry) gtk_widget_grab_focus(entry);

  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  AlertAnswer answer;
  // Closing the dialog gives a negative response; then the last button titled "Cancel" is chosen,
  // and without one the button keeps AlertAnswer's default.
  if (response >= 0 && response < static_cast<int>(buttons.size())) {
    answer.button = response;
  } else {
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == "Cancel") answer.button = static_cast<int>(i);
  }
  // Read before gtk_widget_destroy, which frees the entry.
  if (entry) answer.text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace quor
