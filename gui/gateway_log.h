#pragma once
// The gateway child's log file. /tmp is shared with every other user, so the
// file is opened without following a link, must be a regular file of ours with
// a single name, gets mode 0600 and is emptied; when that fails a per-user log
// is used instead.
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// Opens `path` for writing, emptied; fails for a link, a file that is not
// regular, another user's file or one with more than one name.
Result<UniqueFd> open_gateway_log(const std::string& path);

}  // namespace quor
