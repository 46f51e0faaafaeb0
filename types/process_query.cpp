#include "types/process_query.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/posix_compat.h"
#include "base/utf8.h"

extern char** environ;

namespace quor {

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool open() {
    int fds[2];
    if (open_cloexec_pipe(fds) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  void close_write() {
    ::close(write_end);
    write_end = -1;
  }
  void close_read() {
    ::close(read_end);
    read_end = -1;
  }
};

// Starts `argv[0]` from PATH with no input and both outputs on pipes.
pid_t spawn_captured(const std::vector<std::string>& args, Pipe& out, Pipe& err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  // Our programs ignore SIGPIPE; the child gets the default back.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Reads both pipes to their end at once, so a child that fills one of them
// never waits on us while we wait on the other. Standard error is discarded.
bool drain(int out_fd, int err_fd, std::string& out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        if (k == 0) out.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        fds[k].fd = -1;
        --open_count;
      } else if (errno != EINTR) {
        return false;
      }
    }
  }
  return true;
}

bool wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> query_process_field(uint32_t pid, std::string_view field) {
  Pipe out, err;
  if (!out.open() || !err.open()) return std::nullopt;
  std::vector<std::string> args = {"ps", "-o", std::string(field) + "=", "-p", std::to_string(pid)};
  pid_t child = spawn_captured(args, out, err);
  if (child < 0) return std::nullopt;
  out.close_write();
  err.close_write();
  std::string captured;
  bool drained = drain(out.read_end, err.read_end, captured);
  // Closed before the wait: a child still writing after a failed read gets an
  // error instead of blocking us both. Always reaped, so no zombie remains.
  out.close_read();
  err.close_read();
  bool waited = wait_for(child);
  if (!drained || !waited) return std::nullopt;
  std::string text(trim_unicode_white_space(utf8_lossy(captured)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace quor
