#pragma once
// A Unix socket that another account (nobody) listens on, from a forked
// child: what a client tells a listener that is not its own. Only the
// superuser can start one.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/posix_compat.h"
#include "base/testing/temp_home.h"

namespace quor::testing {

inline constexpr uid_t kNobody = 65534;

class ForeignListener {
 public:
  struct Heard {
    uint64_t connections = 0;
    uint64_t bytes = 0;
  };

  static bool possible() { return ::geteuid() == 0; }

  ForeignListener() {
    // The other account's own folder, as a squatter in a shared one would have.
    if (::chown(dir_.path().c_str(), kNobody, kNobody) != 0 || ::chmod(dir_.path().c_str(), 0755) != 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    int ready[2], stop[2], result[2];
    if (open_cloexec_pipe(ready) != 0 || open_cloexec_pipe(stop) != 0 || open_cloexec_pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(result[0]);
      Heard heard = listen_as_nobody(addr, ready[1], stop[0]);
      (void)!::write(result[1], &heard, sizeof heard);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(result[1]);
    stop_ = stop[1];
    result_ = result[0];
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    listening_ = pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() { finish(); }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool listening() const { return listening_; }
  const std::string& path() const { return path_; }

  // Ends the listener: what reached it, counted in full.
  Heard finish() {
    Heard heard;
    if (pid_ <= 0) return heard;
    ::close(stop_);
    pollfd p{result_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1 || ::read(result_, &heard, sizeof heard) != sizeof heard) {
      if (listening_) ADD_FAILURE() << "the listener did not report";
      ::kill(pid_, SIGKILL);
    }
    ::close(result_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return heard;
  }

 private:
  static constexpr int kMaxConnections = 16;

  // Counts what is waiting on a connection; false once the client is gone.
  static bool drain(int fd, Heard& heard) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) heard.bytes += static_cast<uint64_t>(n);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // In the child: only system calls, since the test's other threads do not
  // live on here.
  static Heard listen_as_nobody(const sockaddr_un& addr, int ready, int stop) {
    Heard heard;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    ::umask(0);  // any account may connect
    int listener = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
      ::_exit(11);
    }
    (void)!::write(ready, "1", 1);
    pollfd fds[2 + kMaxConnections] = {{stop, POLLIN, 0}, {listener, POLLIN, 0}};
    nfds_t count = 2;
    while (true) {
      if (::poll(fds, count, -1) < 0) continue;
      bool stopping = fds[0].revents != 0;
      int c;
      while ((c = accept_cloexec(listener)) >= 0) {
        ++heard.connections;
        if (count < 2 + kMaxConnections) fds[count++] = {c, POLLIN, 0};
        else ::close(c);
      }
      for (nfds_t i = 2; i < count; ++i) {
        if (fds[i].fd >= 0 && !drain(fds[i].fd, heard)) {
          ::close(fds[i].fd);
          fds[i].fd = -1;  // poll skips it from now on
        }
      }
      if (stopping) return heard;
    }
  }

  TempDir dir_{"quor-fl"};
  std::string path_ = dir_ / "d.sock";
  pid_t pid_ = -1;
  int stop_ = -1;
  int result_ = -1;
  bool listening_ = false;
};

}  // namespace quor::testing
