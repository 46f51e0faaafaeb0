#pragma once
// The few system calls whose best form differs between Linux and macOS,
// behind one spelling each.

#include <sys/stat.h>
#include <sys/socket.h>

#include <ctime>
#include <string>

namespace quor {

// Flag for send() that turns a write to a closed peer into EPIPE without
// SIGPIPE. Where the system has none (macOS), our programs ignore SIGPIPE
// or set SO_NOSIGPIPE on the socket instead.
#ifdef MSG_NOSIGNAL
inline constexpr int kSendNoSignal = MSG_NOSIGNAL;
#else
inline constexpr int kSendNoSignal = 0;
#endif

// A pipe whose both ends are close-on-exec, and non-blocking if asked.
// 0, or -1 with errno set and nothing left open. Without pipe2 the flags are
// set just after creation; a process spawned by another thread in between
// could inherit the ends, which spawn_process guards against on its own.
int open_cloexec_pipe(int fds[2], bool nonblocking = false);

// socket(2) with the result close-on-exec, and non-blocking if asked.
// The descriptor, or -1 with errno set.
int open_cloexec_socket(int domain, int type, int protocol, bool nonblocking = false);

// accept(2) on a listening socket, the new connection close-on-exec (and
// blocking, whatever the listener is). The descriptor, or -1 with errno set.
int accept_cloexec(int listener);

// socketpair(2) with both ends close-on-exec. 0, or -1 with errno set and
// nothing left open.
int open_cloexec_socketpair(int domain, int type, int protocol, int fds[2]);

// Modification and status-change times of a stat result.
timespec stat_mtime(const struct stat& st);
timespec stat_ctime(const struct stat& st);

// strerror text for an errno value, safe from any thread.
std::string strerror_text(int errnum);

}  // namespace quor
