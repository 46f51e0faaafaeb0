#pragma once
// Writes that finish: every byte reaches the descriptor, across short writes
// and interruptions, or the OS error says why not.

#include <string_view>

#include "base/error.h"

namespace quor {

// Errors are OS errors (Error::os); a write that takes nothing is EIO.
Status write_all_fd(int fd, std::string_view bytes);

}  // namespace quor
