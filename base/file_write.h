#pragma once
// Writes that finish: every byte reaches the descriptor, across short writes
// and interruptions, or the OS error says why not.

#include <sys/types.h>

#include <string_view>

#include "base/error.h"

namespace quor {

// Errors are OS errors (Error::os); a write that takes nothing is EIO.
Status write_all_fd(int fd, std::string_view bytes);

// Writes `bytes` to a new file `name` in the folder `dir` and syncs it, ready
// to be renamed over a file owned by `uid`:`gid` with permission bits `mode`,
// which it takes on. Whatever stands at the name (a file, a planted link) is
// removed, never written through; a failure leaves nothing there. Without the
// privilege to give the file away it stays ours, as it would be for a program
// of the same user.
Status write_staged_file(int dir, const char* name, uid_t uid, gid_t gid, mode_t mode, std::string_view bytes);

}  // namespace quor
