#pragma once
// Whole-file reads that what stands at a path cannot stall or flood: the file
// is opened without blocking, so a FIFO planted in its place gives no hang,
// and a size cap stops a device such as /dev/zero. Errors are OS errors
// (Error::os), so callers can branch on os_code().

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

struct FileReadOptions {
  // Anything but a regular file fails: EISDIR for a directory, EINVAL for the
  // rest (a FIFO, a device, a socket).
  bool regular_only = true;
  // More bytes than this fail with EFBIG.
  std::optional<size_t> max_bytes;
};

// Opens `path` read-only and non-blocking and checks that it is a regular
// file, with the errors of FileReadOptions::regular_only.
Result<UniqueFd> open_regular_file(const std::string& path);

// The same for the entry `name` of the open folder `dir`, without following a
// link there (ELOOP).
Result<UniqueFd> open_regular_file_at(int dir, const std::string& name);

// Everything from the descriptor's current offset to its end.
Result<std::string> read_all_fd(int fd, std::optional<size_t> max_bytes = std::nullopt);

// The whole file behind `path`.
Result<std::string> read_file(const std::string& path, const FileReadOptions& options = {});

}  // namespace quor
