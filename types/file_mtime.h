#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor {

struct FileTime {
  int64_t seconds = 0;
  int64_t nanos = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Modification time of a path, links followed; every failure gives none.
std::optional<FileTime> file_mtime(const std::string& path);

}  // namespace quor
