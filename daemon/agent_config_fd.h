#pragma once
// Small descriptor helpers for the agent configuration rewrite, which works
// relative to directory handles so that no symbolic link is followed.

#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// Writes all bytes, retrying short writes and interruptions.
Status write_all_fd(int fd, std::string_view bytes);

}  // namespace quor
