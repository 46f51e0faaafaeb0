/*
 * Writes bytes fully to a descriptor and stages a file for a later rename. write_staged_file()
 * removes the name and creates it exclusively without following links. It then sets owner and
 * mode, writes, syncs and closes, and removes the file on any failure.
 */
#include "base/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace quor {

Status write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::os(errno));
    }
    if (n == 0) return fail(Error::os(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status write_staged_file(int dir, const char* name, uid_t uid, gid_t gid, mode_t mode, std::string_view bytes) {
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return fail(Error::os(errno));
  UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::os(errno));
  Status status;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) status = fail(Error::os(errno));
  // The ownership change is skipped when the new file already has the requested uid and gid.
  if (status && (st.st_uid != uid || st.st_gid != gid) && ::fchown(fd.get(), uid, gid) != 0 && errno != EPERM)
    status = fail(Error::os(errno));
  // Exact bits whatever the file-creation mask, set after the owner change.
  if (status && ::fchmod(fd.get(), mode & 0777) != 0) status = fail(Error::os(errno));
  if (status) status = write_all_fd(fd.get(), bytes);
  if (status && ::fsync(fd.get()) != 0) status = fail(Error::os(errno));
  if (status) status = fd.close();
  // Any failed step, the final close included, leaves no partly written file behind.
  if (!status) ::unlinkat(dir, name, 0);
  return status;
}

}  // namespace quor
