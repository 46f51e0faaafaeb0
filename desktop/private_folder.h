#pragma once
// A folder whose files no other account may read, whatever the modes of the
// folders above it and of the files put into it: ours, mode 0700.
#include <string>

#include "base/error.h"

namespace quor {

// Makes `path` (absolute) with mode 0700, its missing parents too, or
// tightens an existing folder of ours to 0700. Links on the way are followed
// only when they are ours or root's. Refused, with nothing changed: a folder
// of another account, anything but a folder, and a folder on the way to it,
// from "/" on, that another account than root owns or that other accounts
// may change without the sticky bit (it could swap the folder after the
// check).
Status make_private_folder(const std::string& path);

}  // namespace quor
