/*
 * Turns SIGHUP into a byte written to a non-blocking, close-on-exec pipe. A poll loop can then
 * watch sighup_fd() and call drain_sighup() to take every pending byte at once.
 */
#include "bridge/sighup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_compat.h"

namespace quor {

namespace {

int g_pipe[2] = {-1, -1};

void on_sighup(int) {
  // The write may change errno, so errno is saved and restored; otherwise the interrupted code
  // could see a changed errno.
  int saved = errno;
  char b = 1;
  // The pipe is non-blocking: a full pipe already says "reload".
  (void)!::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

Status install_sighup_pipe() {
  // A second call keeps the first pipe and handler.
  if (g_pipe[0] >= 0) return {};
  if (open_cloexec_pipe(g_pipe, /*nonblocking=*/true) != 0) return fail(Error::os(errno));
  struct sigaction sa{};
  sa.sa_handler = on_sighup;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART restarts system calls that the signal interrupts.
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGHUP, &sa, nullptr) != 0) return fail(Error::os(errno));
  return {};
}

int sighup_fd() { return g_pipe[0]; }

bool drain_sighup() {
  bool any = false;
  char buf[64];
  while (true) {
    ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace quor
