/*
 * Opens and reads whole files without blocking. Both open functions pass the new descriptor
 * through regular_only(), which refuses failed opens and non-regular files. read_file() hands the
 * descriptor to read_all_fd(), which reads to end-of-file in 64 KiB chunks under an optional cap.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quor {

namespace {

UniqueFd open_nonblocking(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// Nothing runs between the open and the validity test, so errno still holds the open's error.
Result<UniqueFd> regular_only(UniqueFd fd) {
  if (!fd.valid()) return fail(Error::os(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error::os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return fd;
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::string& path) { return regular_only(open_nonblocking(path)); }

Result<UniqueFd> open_regular_file_at(int dir, const std::string& name) {
  return regular_only(UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)));
}

Result<std::string> read_all_fd(int fd, std::optional<size_t> max_bytes) {
  // A regular file says its size: one over the cap (a sparse one too) is
  // refused before a byte of it is read.
  struct stat st{};
  if (max_bytes && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    // Only bytes after the current offset count: a 10-byte file read from offset 4 under a cap of
    // 6 passes. A failed lseek (-1) counts as offset 0.
    if (st.st_size - (at > 0 ? at : 0) > static_cast<off_t>(*max_bytes)) return fail(Error::os(EFBIG));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::os(errno));
    }
    if (n == 0) return out;
    // The cap is checked again per chunk, because a device or pipe reports no usable size.
    if (max_bytes && out.size() + static_cast<size_t>(n) > *max_bytes) return fail(Error::os(EFBIG));
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> read_file(const std::string& path, const FileReadOptions& options) {
  UniqueFd fd;
  if (options.regular_only) {
    auto opened = open_regular_file(path);
    if (!opened) return fail(std::move(opened).error());
    fd = std::move(*opened);
  } else {
    fd = open_nonblocking(path);
    if (!fd.valid()) return fail(Error::os(errno));
  }
  return read_all_fd(fd.get(), options.max_bytes);
}

}  // namespace quor
