#pragma once
// The folder of an agent's configuration file below a home, reached one
// component at a time without stepping through a symbolic link: an agent's
// folder may point anywhere.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

struct ConfigFolder {
  UniqueFd fd;  // not valid when `link` is set
  std::string leaf;
  // The folder, relative to the root, that is a symbolic link; empty when none.
  std::string link;
};

// Opens the folder that holds `relative` below the open folder `root`.
// Errors are OS errors: ENOENT for a folder that is missing on the way,
// EINVAL for a path without a name.
Result<ConfigFolder> open_config_folder(int root, std::string_view relative);

// Opens the folder `relative` below `root` the same way; ELOOP when it or a
// folder on the way is a symbolic link.
Result<UniqueFd> open_folder_below(int root, std::string_view relative);

}  // namespace quor
