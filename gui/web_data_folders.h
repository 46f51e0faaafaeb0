#pragma once
// Where the window keeps its web data (cache, cookies, local storage,
// IndexedDB, HSTS, service workers): "<data home>/quor-gui" and
// "<cache home>/quor-gui", each private to this account.
#include <optional>
#include <string>

#include "desktop/web_view.h"

namespace quor {

// XDG_DATA_HOME and XDG_CACHE_HOME when they are absolute paths (null or
// anything else: unset), else "<home>/.local/share" and "<home>/.cache".
WebDataFolders webDataFolders(const std::string& home, const char* xdgDataHome, const char* xdgCacheHome);

// Makes both folders private (mode 0700, ours) before WebKit writes into
// them. When one is refused, says why and returns none: the window then
// keeps nothing on disk rather than write where another account can read.
std::optional<WebDataFolders> privateWebDataFolders(const WebDataFolders& folders);

}  // namespace quor
