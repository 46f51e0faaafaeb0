/*
 * Moves the file at a path into the user's Trash through GIO, reporting GIO's error message, or a
 * generic one when GIO gives none.
 */
#include "desktop/linux/gio_trash.h"

#include <gio/gio.h>

namespace quor {

Status GioTrash::move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  Error failure(error != nullptr ? error->message : "cannot move to the Trash");
  if (error != nullptr) g_error_free(error);
  return fail(std::move(failure));
}

}  // namespace quor
