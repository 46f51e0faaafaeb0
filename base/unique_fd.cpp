/*
 * Moves and closes the descriptor a UniqueFd owns; reset closes any descriptor it holds before
 * taking the new one.
 */
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace quor {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  int fd = release();
  // EINTR counts as success; the descriptor is already released either way.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(Error::os(errno));
  return {};
}

}  // namespace quor
