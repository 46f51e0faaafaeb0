/*
 * Wraps pipe, socket, accept and socketpair so each descriptor comes back close-on-exec, using the
 * atomic flag forms where the system has them and fcntl right after creation elsewhere. On failure
 * the fallback paths close what they opened while keeping errno from the failing call. Also reads
 * stat times and strerror text portably.
 */
#include "base/posix_compat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quor {

namespace {

// Always sets FD_CLOEXEC; O_NONBLOCK is only added, never cleared, here.
[[maybe_unused]] int set_fd_flags(int fd, bool nonblocking) {
  int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) return -1;
  if (!nonblocking) return 0;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return -1;
  return 0;
}

// close() could otherwise overwrite the errno the caller is about to report.
[[maybe_unused]] void close_keeping_errno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// strerror_r is the GNU form (returns the text, maybe not in buf) on glibc
// and the XSI form (returns 0 or an error number, fills buf) elsewhere.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
// Overload resolution picks this one when strerror_r returns int, and the one above when it
// returns text.
[[maybe_unused]] const char* strerror_result(int, const char* buf) {
  // The XSI form fills buf with "Unknown error: N" even when it returns EINVAL.
  return buf[0] != '\0' ? buf : "Unknown error";
}

}  // namespace

int open_cloexec_pipe(int fds[2], bool nonblocking) {
#if defined(__linux__)
  // pipe2 sets the flags atomically at creation.
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
#else
  if (::pipe(fds) != 0) return -1;
  if (set_fd_flags(fds[0], nonblocking) != 0 || set_fd_flags(fds[1], nonblocking) != 0) {
    close_keeping_errno(fds[0]);
    close_keeping_errno(fds[1]);
    // Both ends are reset to -1 so callers never close numbers that may be reused.
    fds[0] = fds[1] = -1;
    return -1;
  }
  return 0;
#endif
}

int open_cloexec_socket(int domain, int type, int protocol, bool nonblocking) {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  return ::socket(domain, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
#else
  int fd = ::socket(domain, type, protocol);
  if (fd < 0) return -1;
  if (set_fd_flags(fd, nonblocking) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  return fd;
#endif
}

int accept_cloexec(int listener) {
#if defined(__linux__)
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return -1;
  // BSD-derived systems hand on the listener's O_NONBLOCK; Linux does not.
  int fl = ::fcntl(fd, F_GETFL);
  // set_fd_flags with false leaves O_NONBLOCK alone, so the explicit clear of the flags read
  // beforehand is what makes the connection blocking.
  if (set_fd_flags(fd, false) != 0 || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  return fd;
#endif
}

int open_cloexec_socketpair(int domain, int type, int protocol, int fds[2]) {
#if defined(SOCK_CLOEXEC)
  return ::socketpair(domain, type | SOCK_CLOEXEC, protocol, fds);
#else
  if (::socketpair(domain, type, protocol, fds) != 0) return -1;
  if (set_fd_flags(fds[0], false) != 0 || set_fd_flags(fds[1], false) != 0) {
    close_keeping_errno(fds[0]);
    close_keeping_errno(fds[1]);
    fds[0] = fds[1] = -1;
    return -1;
  }
  return 0;
#endif
}

timespec stat_mtime(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

timespec stat_ctime(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

std::string strerror_text(int errnum) {
  char buf[256];
  // Cleared first so an XSI call that writes nothing falls back to "Unknown error".
  buf[0] = '\0';
  return strerror_result(strerror_r(errnum, buf, sizeof buf), buf);
}

}  // namespace quor
