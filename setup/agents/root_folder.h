#pragma once
// Folders outside the homes that the restore reads as root (the daemon's
// system-wide data folder and configuration): opened from a trusted base one
// name at a time, never through a link, and only when every folder on the way
// belongs to us and nobody else may write to it, so no account can aim them
// elsewhere.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// Opens `path`, which must lie below `base` (an absolute folder trusted as
// given, "/" on a real system). Fails with EPERM for a folder on the way
// that another user owns or may write to, ELOOP for a link.
Result<UniqueFd> open_root_folder(std::string_view base, std::string_view path);

// The bytes of the regular file `path` in such a folder, the file itself
// held to the same rule.
Result<std::string> read_root_file(std::string_view base, std::string_view path);

}  // namespace quor
