#pragma once
// A folder whose files no other account may read, whatever the modes of the
// folders above it and of the files put into it: ours, mode 0700.
#include <string>

#include "base/error.h"

namespace quor {

// Makes `path` (absolute) with mode 0700, its missing parents too, or
// tightens an existing folder of ours to 0700. A link at `path` is followed
// only when it is our own. Refused, with nothing changed: a folder or link of
// another account, anything but a folder, and a parent folder that another
// account owns or may change (it could swap the folder after the check).
Status make_private_folder(const std::string& path);

}  // namespace quor
