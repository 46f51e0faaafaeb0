/*
 * Starts child processes with posix_spawn and reaps them. spawn_process makes pipes whose parent
 * ends stay in ChildProcess, maps the child ends or caller descriptors onto 0, 1 and 2 through
 * file actions, and keeps other inherited descriptors out where the platform allows. ChildProcess
 * caches the exit code in status_ once waitpid reports it; wait_for waits on a pidfd where Linux
 * provides one, else polls try_wait every 5 ms.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/posix_compat.h"

extern char** environ;

namespace quor {

int exit_code_from_wait_status(int status) {
  // A child killed by a signal reports 1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

namespace {

// Keeps our pipe ends off 0, 1 and 2, so that placing the child's ends there
// can never collide with a descriptor we still need.
int lift_fd(int fd) {
  if (fd > 2) return fd;
  // The copy is the lowest free descriptor from 3 up, close-on-exec; the original is closed either
  // way, and errno from a failed copy survives that close.
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (open_cloexec_pipe(fds) != 0) return fail(Error::os(errno));
  UniqueFd r(lift_fd(fds[0]));
  UniqueFd w(lift_fd(fds[1]));
  if (!r.valid() || !w.valid()) return fail(Error::os(errno));
  return std::pair<UniqueFd, UniqueFd>(std::move(r), std::move(w));
}

// Elsewhere callers fall back to polling try_wait().
int open_exit_fd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // The pidfd turns readable when the process exits, which wait_for polls on.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#else
  (void)pid;
#endif
  return -1;
}

class SpawnResources {
 public:
  // Ties the init and destroy calls of the spawn objects to one scope, so every return after this
  // frees them.
  SpawnResources() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnResources(const SpawnResources&) = delete;
  SpawnResources& operator=(const SpawnResources&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The pointers point into items and stay valid only while it lives unchanged; the trailing null
// ends the array as exec expects.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  // An empty argv is reported as ENOENT, as if no program were found.
  if (options.argv.empty()) return fail(Error::os(ENOENT));

  ChildProcess child;
  UniqueFd child_stdin, child_stdout;
  // The child reads the pipe's read end as stdin; the parent keeps the write end.
  if (options.pipe_stdin) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    child_stdin = std::move(p->first);
    child.stdin_ = std::move(p->second);
  }
  // A caller's stdout_fd takes precedence over a stdout pipe.
  if (options.pipe_stdout && options.stdout_fd < 0) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    child.stdout_ = std::move(p->first);
    child_stdout = std::move(p->second);
  }

  SpawnResources res;
  // Our pipe ends are all 3 or higher, so these dup2 steps never overwrite a source still to be
  // copied; the close-on-exec originals vanish at exec. The parent's copies of the child ends
  // close when this function returns.
  if (child_stdin.valid()) ::posix_spawn_file_actions_adddup2(&res.actions, child_stdin.get(), 0);
  if (child_stdout.valid()) ::posix_spawn_file_actions_adddup2(&res.actions, child_stdout.get(), 1);
  if (options.stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&res.actions, options.stdout_fd, 1);
  if (options.stderr_fd >= 0) ::posix_spawn_file_actions_adddup2(&res.actions, options.stderr_fd, 2);
  short flags = POSIX_SPAWN_SETSIGDEF;
  // Descriptors our own parent left open without close-on-exec are not the
  // server's business either.
#if defined(__APPLE__)
  // Only the descriptors named in the file actions reach the child: the
  // standard streams it keeps from us are named here.
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
  if (!child_stdin.valid()) ::posix_spawn_file_actions_addinherit_np(&res.actions, 0);
  if (!child_stdout.valid() && options.stdout_fd < 0) ::posix_spawn_file_actions_addinherit_np(&res.actions, 1);
  if (options.stderr_fd < 0) ::posix_spawn_file_actions_addinherit_np(&res.actions, 2);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ::posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);
#endif

  // We ignore SIGPIPE; a server expects the default.
  sigset_t defaults;
  // The child gets the default SIGPIPE action even though this process ignores it.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&res.attr, &defaults);
  // The signal mask is inherited: we block nothing ourselves.
  ::posix_spawnattr_setflags(&res.attr, flags);

  std::vector<char*> argv = c_strings(options.argv);
  std::vector<char*> envp;
  if (options.env) envp = c_strings(*options.env);
  // Without an explicit environment the child gets ours.
  char** env = options.env ? envp.data() : environ;

  pid_t pid = -1;
  // With program set, that exact path runs and argv[0] is only the name it sees; otherwise argv[0]
  // is searched in PATH.
  int rc = options.program
               ? ::posix_spawn(&pid, options.program->c_str(), &res.actions, &res.attr, argv.data(), env)
               : ::posix_spawnp(&pid, argv[0], &res.actions, &res.attr, argv.data(), env);
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) return fail(Error::os(rc));

  child.pid_ = pid;
  // -1 here just means wait_for falls back to polling.
  child.exit_fd_.reset(open_exit_fd(pid));
  return child;
}

std::optional<int> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // Reaped by us, or no longer ours to wait for (ECHILD): either way it ended.
  status_ = r == pid_ ? exit_code_from_wait_status(status) : 1;
  exit_fd_.reset();
  return status_;
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? exit_code_from_wait_status(status) : 1;
  exit_fd_.reset();
  return *status_;
}

std::optional<int> ChildProcess::wait_for(int timeout_ms) {
  // A timeout of 0 or less still tries once before giving up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto s = try_wait()) return s;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (exit_fd_.valid()) {
      pollfd p{exit_fd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace quor
