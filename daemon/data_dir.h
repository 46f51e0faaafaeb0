#pragma once
// The daemon's data folder: its records name every server, tool and verdict
// of the account, so no other account may read them.

#include <string>

#include "base/error.h"

namespace quor {

// Creates the data folder with its "audit" and "policy" folders, missing
// parents included, with mode 0700 whatever the umask; existing ones that
// others can open are closed to them. Refused, with nothing written there:
// a data folder, "audit" or "policy" that another account owns, a link in
// place of "audit" or "policy", and a folder on the way that belongs to
// another account than root or that others can write without the sticky bit
// (either could swap the data folder after this check). A link on the way is
// followed only by reading it and checking its target the same way. Errors
// carry the operating system's text with the folder in a cause.
[[nodiscard]] Status prepare_data_dir(const std::string& data_dir);

}  // namespace quor
