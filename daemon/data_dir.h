#pragma once
// The daemon's data folder: its records name every server, tool and verdict
// of the account, so no other account may read them.

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// Creates the data folder with its "audit" and "policy" folders, missing
// parents included, with mode 0700 whatever the umask; existing ones that
// others can open are closed to them. Refused, with nothing written there:
// a data folder, "audit" or "policy" that another account owns, a link in
// place of "audit" or "policy", and a folder on the way (one that ".." leaves
// included) that belongs to another account than root, or that other
// accounts can write without the sticky bit: all can, all in its group
// unless none but ours is, or those its access list names (either could swap
// the data folder after this check). A link on the way is followed only by
// reading it and checking its target the same way. Returns the data folder,
// open: the daemon writes every file there through it, never through the
// path again, so no folder swapped on the way later can redirect one. Errors
// carry the operating system's text with the folder in a cause.
[[nodiscard]] Result<UniqueFd> prepare_data_dir(const std::string& data_dir);

}  // namespace quor
