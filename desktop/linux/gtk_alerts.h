#pragma once
// Alerts as GtkMessageDialogs: the message as primary text, the informative
// text as secondary text, one button per title.
#include <gtk/gtk.h>

#include "desktop/alerts.h"

namespace quor {

class GtkAlerts final : public Alerts {
 public:
  // Alerts stay above `parent` while it is shown; it may be null.
  explicit GtkAlerts(GtkWindow* parent = nullptr) : parent_(parent) {}

  void set_parent(GtkWindow* parent) { parent_ = parent; }
  AlertAnswer run(const Alert& alert) override;

 private:
  GtkWindow* parent_;
};

}  // namespace quor
