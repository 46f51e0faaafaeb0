/*
 * Opens a log path for the gateway child and vets the opened file through its descriptor, so the
 * file checked is the file written.
 */
#include "gui/gateway_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quor {

Result<UniqueFd> open_gateway_log(const std::string& path) {
  // Non-blocking so that a FIFO planted there fails instead of hanging.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::os(errno, "could not open " + path));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno, "could not open " + path));
  if (!S_ISREG(st.st_mode)) return fail(Error(path + " is not a regular file"));
  if (st.st_uid != ::geteuid()) return fail(Error(path + " belongs to another user"));
  // A link count above one means another name reaches the same file.
  if (st.st_nlink != 1) return fail(Error(path + " has other names"));
  // Emptied only after every check has passed, so a refused file keeps its contents.
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0)
    return fail(Error::os(errno, "could not empty " + path));
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Restores blocking writes; if F_GETFL fails, the descriptor stays non-blocking.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace quor
