#pragma once
// The lock and the second factor of quor-gui on Linux: the overlay on GTK, the
// owner's password checked by PAM, the secret kept by the Secret Service.
#include <gtk/gtk.h>

#include <functional>

#include "desktop/main_queue.h"
#include "gui/app_parts.h"

namespace quor {

// Adds the lock's and the second factor's factories to `parts`. Both share one
// secret store, one code checker (its memory of used steps lasts the run) and
// one authenticator. `window` gives the main window once the launch sequence
// has made it.
void add_lock_parts(AppParts& parts, MainQueue& queue, std::function<GtkWindow*()> window);

}  // namespace quor
