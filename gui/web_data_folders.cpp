/*
 * Picks the window's data and cache folders from the XDG variables or the home folder, and makes
 * both private before WebKit uses them.
 */
#include "gui/web_data_folders.h"

#include "base/paths.h"
#include "desktop/private_folder.h"
#include "gui/gui_log.h"

namespace quor {

namespace {

constexpr const char* kFolderName = "quor-gui";

// For example, a value of "data" falls back to "<home>/.local/share", while "/srv/d" is used as it
// is.
std::string base_folder(const char* xdg, const std::string& home, const char* fallback) {
  // The XDG rule: a relative value is invalid and ignored.
  if (xdg && xdg[0] == '/') return xdg;
  return path_join(home, fallback);
}

}  // namespace

WebDataFolders webDataFolders(const std::string& home, const char* xdgDataHome, const char* xdgCacheHome) {
  return {path_join(base_folder(xdgDataHome, home, ".local/share"), kFolderName),
          path_join(base_folder(xdgCacheHome, home, ".cache"), kFolderName)};
}

std::optional<WebDataFolders> privateWebDataFolders(const WebDataFolders& folders) {
  // The data folder is made first. When the cache folder then fails, nothing is returned, although
  // the data folder was already made.
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (Status made = make_private_folder(*folder); !made) {
      gui_log("The window keeps no web data: " + errorLine(made.error()));
      return std::nullopt;
    }
  }
  return folders;
}

}  // namespace quor
