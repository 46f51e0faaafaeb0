#pragma once
// The daemon's data folder: its records name every server, tool and verdict
// of the account, so no other account may read them.

#include <string>

#include "base/error.h"

namespace quor {

// Creates the data folder with its "audit" and "policy" folders, missing
// parents included, with mode 0700 whatever the umask. Those of them that the
// daemon's account owns and that others can open are closed to the others;
// one it does not own is left as it is with a warning. Errors carry the
// operating system's text with the folder in a cause.
[[nodiscard]] Status prepare_data_dir(const std::string& data_dir);

}  // namespace quor
