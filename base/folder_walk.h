#pragma once
// Reaching a folder so that no other account can swap it, or a folder on
// the way to it, for one of its own after the check.

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// A folder reached by open_folder_safely(), open, and the path it was
// reached by, with every link on the way replaced by its target.
struct SafeFolder {
  UniqueFd fd;
  std::string path;
};

// Opens `path` one folder at a time from "/" (from "." when relative), each
// on the descriptor of the one above it and never through a link: a link on
// the way is read and its target walked the same way. Missing folders are
// made, mode 0700, only in folders that passed the check. Refused: a folder
// on the way (one that ".." leaves included) that belongs to another account
// than root, or that other accounts can write without the sticky bit: all
// can, all in its group unless none but ours is, or those its access list
// names; and a link of another account than root. Refusals read
// "<subject> <path> lies in ..."; other failures are the operating system's
// error with `os_cause` as cause, EEXIST for anything but a folder or link
// where a folder belongs. The folder reached itself is not judged.
[[nodiscard]] Result<SafeFolder> open_folder_safely(const std::string& path, const std::string& subject,
                                                    const std::string& os_cause);

}  // namespace quor
