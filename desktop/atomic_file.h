#pragma once
// Puts a whole new file in place: the bytes go to a temporary file beside the
// target (created exclusively, never through a link), are synced, and the
// temporary file is renamed over the target. A reader sees the old file or the
// new one, never a part.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace quor {

Status replace_file(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace quor
