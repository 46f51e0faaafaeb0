/*
 * Stats the path, following links, and returns its modification time as whole seconds plus
 * nanoseconds.
 */
#include "types/file_mtime.h"

#include <sys/stat.h>

#include "base/posix_compat.h"

namespace quor {

std::optional<FileTime> file_mtime(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  timespec m = stat_mtime(st);
  return FileTime{static_cast<int64_t>(m.tv_sec), static_cast<int64_t>(m.tv_nsec)};
}

}  // namespace quor
