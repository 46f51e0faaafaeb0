#pragma once
// Child processes started from an explicit argument vector (never a shell),
// with pipes to their standard input and output.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

struct SpawnOptions {
  // argv[0] is the program; a name without "/" is looked up in PATH.
  std::vector<std::string> argv;
  // The program to run when it differs from argv[0] (already looked up).
  std::optional<std::string> program;
  // Absent: the child inherits our environment. Present: exactly these
  // "NAME=value" entries.
  std::optional<std::vector<std::string>> env;
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  // >= 0: the child gets this descriptor as its standard output (then no
  // pipe is made) or its standard error. Otherwise standard error is ours.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// How a child ended, as the relay reports it: the exit code, or 1 when a
// signal ended it or its status could not be read.
int exit_code_from_wait_status(int status);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess() = default;  // lets go of the child: no signal, no wait

  pid_t pid() const { return pid_; }
  // Our end of the child's standard input (write) and output (read); -1 when
  // not piped or already taken.
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  void close_stdin() { stdin_.reset(); }

  // Readable once the child has ended (a pidfd); -1 where the system has none,
  // and then callers poll try_wait().
  int exit_fd() const { return exit_fd_.get(); }

  // The exit code once the child has ended, without blocking; reaps it.
  std::optional<int> try_wait();
  // Blocks until the child ends.
  int wait();
  // Waits at most `timeout_ms` for the child to end.
  std::optional<int> wait_for(int timeout_ms);
  bool exited() const { return status_.has_value(); }

 private:
  friend Result<ChildProcess> spawn_process(const SpawnOptions& options);

  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd exit_fd_;
  std::optional<int> status_;
};

// Starts the child. A program that cannot be started gives the OS error
// unchanged ("No such file or directory (os error 2)"). The child gets the
// default SIGPIPE action and our signal mask; only its standard streams
// are inherited from our descriptors.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

// Ignores SIGPIPE in this process, so a write to a closed pipe is an error.
void ignore_sigpipe();

}  // namespace quor
