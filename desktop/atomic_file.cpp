/*
 * Creates the temporary file with mkostemp, sets its mode, writes, syncs, closes and renames it;
 * every failure after creation unlinks the temporary file.
 */
#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_write.h"
#include "base/unique_fd.h"

namespace quor {

Status replace_file(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(Error::os(errno, "could not create " + temp));
  auto discard = [&](int err, const std::string& what) {
    ::unlink(temp.c_str());
    return fail(Error::os(err, what));
  };
  // Sets the exact mode, unaffected by the umask or mkostemp's 0600.
  if (::fchmod(fd.get(), mode) != 0) return discard(errno, "could not set the mode of " + temp);
  if (auto written = write_all_fd(fd.get(), bytes); !written)
    return discard(written.error().os_code(), "could not write " + temp);
  // Synced before the rename, so the target name never points at unwritten data.
  if (::fsync(fd.get()) != 0) return discard(errno, "could not write " + temp);
  // close() can report a deferred write error; that error already carries its OS code and only
  // gains context.
  if (auto closed = fd.close(); !closed) {
    ::unlink(temp.c_str());
    return fail(closed.error().context("could not write " + temp));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno, "could not replace " + path);
  return {};
}

}  // namespace quor
