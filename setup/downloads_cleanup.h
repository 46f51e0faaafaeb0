#pragma once
// Installer packages left in ~/Downloads (the updater's copy for a manual
// installation among them) go to the Trash once setup is done with them.

#include <string>
#include <string_view>

#include "desktop/trash.h"

namespace quor {

inline constexpr std::string_view kMacInstallerSuffix = ".pkg";
inline constexpr std::string_view kLinuxInstallerSuffix = ".deb";
#if defined(__APPLE__)
inline constexpr std::string_view kInstallerSuffix = kMacInstallerSuffix;
#else
inline constexpr std::string_view kInstallerSuffix = kLinuxInstallerSuffix;
#endif

// The name, in ASCII lower case, begins with "quor" and ends with `suffix`.
bool is_downloaded_installer(std::string_view name, std::string_view suffix);

// Moves each regular file at the top of `downloads_dir` whose name matches to
// the Trash. Folders, links and anything else stay; nothing is deleted for
// good, and failures are not reported.
void cleanup_downloaded_installers(const std::string& downloads_dir, Trash& trash,
                                   std::string_view suffix = kInstallerSuffix);

}  // namespace quor
