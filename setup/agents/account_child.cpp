#include "setup/agents/account_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/file_write.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "setup/agents/account_environment.h"
#include "setup/agents/process_tree.h"

namespace quor {

namespace {

using Clock = std::chrono::steady_clock;

bool become(const Account& account) {
  if (::geteuid() != 0 || account.uid == 0) return true;
  gid_t gid = account.gid;
  if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(account.uid, account.uid, account.uid) != 0)
    return false;
  // No way back to root, and no other process of the account may look inside.
  return ::setresuid(0, 0, 0) != 0 && ::prctl(PR_SET_DUMPABLE, 0) == 0;
}

// In the child, before anything of the account runs: no terminal of ours (a
// new session has none, and no descriptor of one is left), nothing to read,
// and no folder of ours: a working folder inside one that only root may
// enter would still be open to the account, and could be passed on.
bool detach(int output) {
  if (::setsid() < 0 || ::chdir("/") != 0) return false;
  int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) return false;
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  std::signal(SIGPIPE, SIG_DFL);
  return true;
}

bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads what is there without blocking, at most 4 MiB at a time so that a
// child that keeps the pipe full still lets us look at the clock. False at
// the end of the pipe. Output past `cap` is dropped and flagged.
bool drain(int fd, std::string& out, size_t cap, bool& too_much) {
  char buf[65536];
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    size_t room = cap > out.size() ? cap - out.size() : 0;
    out.append(buf, std::min(room, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) > room) too_much = true;
  }
  return true;
}

// How long the keeper keeps killing what the child left before it gives up.
constexpr std::chrono::milliseconds kKeeperPatience{5000};

// The keeper: a process of ours between us and the account's child. As a
// child subreaper it becomes the parent of whatever the child's processes
// leave behind (a `setsid` grandchild, one whose parent died), so when the
// child ends, or we ask (SIGTERM) or die, it ends all of them. A command of
// the uninstall is one step: nothing it started outlives it. The child's wait
// status goes to `status_out`.
int keep_account_child(const Account& account, const std::function<int()>& body, int output, int status_out,
                       pid_t runner) {
  sigset_t signals, before;
  ::sigemptyset(&signals);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(&signals, signal);
  ::sigprocmask(SIG_BLOCK, &signals, &before);
  std::signal(SIGCHLD, SIG_DFL);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != runner)
    return 126;
  pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!detach(output) || !become(account)) ::_exit(126);
    ::_exit(body());
  }
  ::close(output);
  std::optional<int> status;
  while (!status) {
    int signal = ::sigwaitinfo(&signals, nullptr);
    if (signal < 0) continue;
    if (signal != SIGCHLD) break;
    int wait_status = 0;
    for (pid_t got; (got = ::waitpid(-1, &wait_status, WNOHANG)) > 0;)
      if (got == child) status = wait_status;
  }
  end_descendants(kKeeperPatience);
  if (status) (void)write_all_fd(status_out, std::string_view(reinterpret_cast<const char*>(&*status), sizeof *status));
  return 0;
}

}  // namespace

AccountChildEnd run_in_account_session(const Account& account, const AccountChildLimits& limits,
                                       const std::function<int()>& body) {
  AccountChildEnd end;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return end;
  UniqueFd reader(fds[0]), writer(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return end;
  UniqueFd status_reader(fds[0]), status_writer(fds[1]);
  std::fflush(nullptr);
  const pid_t runner = ::getpid();
  pid_t keeper = ::fork();
  if (keeper < 0) return end;
  if (keeper == 0) {
    ::close(reader.get());
    ::close(status_reader.get());
    ::_exit(keep_account_child(account, body, writer.get(), status_writer.get(), runner));
  }
  writer.reset();
  status_writer.reset();
  ::fcntl(reader.get(), F_SETFL, ::fcntl(reader.get(), F_GETFL) | O_NONBLOCK);

  const auto deadline = Clock::now() + limits.time;
  bool too_much = false;
  end.kind = AccountChildEnd::Kind::TimedOut;
  // Waits in short steps: a child that stops with the pipe open, or leaves a
  // process behind that holds it, must not keep us here past the deadline.
  for (;;) {
    bool gone = ended(keeper);
    if (reader.valid() && !drain(reader.get(), end.output, limits.output_bytes, too_much)) reader.reset();
    if (too_much && limits.end_on_too_much_output) {
      end.kind = AccountChildEnd::Kind::TooMuchOutput;
      break;
    }
    if (gone) {
      end.kind = AccountChildEnd::Kind::Exited;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{reader.get(), POLLIN, 0};
    ::poll(&p, reader.valid() ? 1 : 0, static_cast<int>(std::min<long long>(left, 50)));
  }
  if (end.kind != AccountChildEnd::Kind::Exited) ::kill(keeper, SIGTERM);
  // The keeper ends what is left, which a process in an uninterruptible wait
  // may delay; not forever.
  bool reaped = false;
  for (int tries = 0; tries < 2 * kKeeperPatience / std::chrono::milliseconds(50) && !reaped; ++tries) {
    pid_t got = ::waitpid(keeper, nullptr, WNOHANG);
    reaped = got == keeper || (got < 0 && errno != EINTR);
    if (!reaped) ::usleep(50'000);
  }
  if (!reaped) {
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
  }
  if (end.kind == AccountChildEnd::Kind::Exited) {
    int status = 0;
    if (::read(status_reader.get(), &status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
      end.kind = AccountChildEnd::Kind::NotStarted;
    } else if (WIFEXITED(status)) {
      end.exit_code = WEXITSTATUS(status);
    } else {
      end.kind = AccountChildEnd::Kind::Signalled;
      end.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }
  return end;
}

std::string account_child_problem(const AccountChildEnd& end, const AccountChildLimits& limits) {
  using Kind = AccountChildEnd::Kind;
  switch (end.kind) {
    case Kind::Exited: return "";
    case Kind::NotStarted: return "the process could not be started";
    case Kind::Signalled: return "the process was ended by signal " + std::to_string(end.exit_code);
    case Kind::TimedOut:
      return "the process did not finish within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.time).count()) +
             " seconds and was ended";
    case Kind::TooMuchOutput:
      return "the process printed more than " + std::to_string(limits.output_bytes) + " bytes and was ended";
  }
  return "";
}

Result<std::vector<std::string>> run_as_account(const Account& account, const AccountChildLimits& limits,
                                                const std::function<std::vector<std::string>()>& work) {
  AccountChildEnd end = run_in_account_session(account, limits, [&] {
    std::string out;
    for (const std::string& text : work()) out += text + "\n";
    return write_all_fd(1, out) ? 0 : 1;
  });
  if (std::string problem = account_child_problem(end, limits); !problem.empty()) return fail(Error(problem));
  std::vector<std::string> lines;
  if (end.exit_code != 0) return lines;
  size_t start = 0;
  while (start < end.output.size()) {
    size_t stop = end.output.find('\n', start);
    if (stop == std::string::npos) break;
    lines.push_back(end.output.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

int run_command_as_account(const Account& account, const AccountChildLimits& limits,
                           const std::vector<std::string>& argv) {
  AccountChildLimits keep_going = limits;
  keep_going.end_on_too_much_output = false;
  std::vector<std::string> env = account_environment(account.uid, std::getenv("LANG"));
  AccountChildEnd end = run_in_account_session(account, keep_going, [&] {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The program is found in the caller's PATH (its choice, with the
    // account's rights), and runs with the account's environment only.
    ::execvpe(args[0], args.data(), envp.data());
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), std::strerror(errno));
    std::fflush(stderr);
    return errno == ENOENT ? 127 : 126;
  });
  size_t start = 0;
  while (start < end.output.size()) {
    size_t stop = end.output.find('\n', start);
    if (stop == std::string::npos) stop = end.output.size();
    std::fprintf(stderr, "%s\n", printable_text(std::string_view(end.output).substr(start, stop - start)).c_str());
    start = stop + 1;
  }
  using Kind = AccountChildEnd::Kind;
  if (end.kind == Kind::Exited) return end.exit_code;
  std::fprintf(stderr, "%s: %s\n", printable_text(argv[0]).c_str(), account_child_problem(end, keep_going).c_str());
  if (end.kind == Kind::Signalled) return 128 + end.exit_code;
  return end.kind == Kind::TimedOut ? 124 : 1;
}

}  // namespace quor
