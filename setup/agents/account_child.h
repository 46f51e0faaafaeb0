#pragma once
// Work done as another account: a child process takes the account's user,
// group and nothing else (no supplementary groups, no way back), in a session
// of its own with no terminal, in the folder "/" with no other descriptor of
// ours, standard input from /dev/null and standard output and error into a
// pipe that only we read. Between us and the child
// runs a keeper of ours, a child subreaper: once the child ends or its time
// is up, every process it started is ended, wherever it moved, so an account
// that stops it (SIGSTOP), floods the pipe or leaves a process behind holds
// nothing of ours for long.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "setup/agents/agent_restore_files.h"

namespace quor {

// Time for one home's restore or one command of the uninstall, generous for
// a slow disk.
inline constexpr std::chrono::seconds kDefaultAccountTimeLimit{120};

struct AccountChildLimits {
  std::chrono::milliseconds time = kDefaultAccountTimeLimit;
  size_t output_bytes = size_t{4} << 20;
  // Past output_bytes: end the child (its output is incomplete), or go on and
  // keep only the first output_bytes.
  bool end_on_too_much_output = true;
};

struct AccountChildEnd {
  enum class Kind { Exited, Signalled, TimedOut, TooMuchOutput, NotStarted };
  Kind kind = Kind::NotStarted;
  int exit_code = 0;  // Exited: the code; Signalled: the signal
  std::string output;
};

// Runs `body` in such a child; its result is the child's exit code.
AccountChildEnd run_in_account_session(const Account& account, const AccountChildLimits& limits,
                                       const std::function<int()>& body);

// Why the child gave no complete answer, for a report; empty when it exited.
std::string account_child_problem(const AccountChildEnd& end, const AccountChildLimits& limits);

// The lines of `work` as run by such a child (when we are root; otherwise
// with our identity), or why there are none. Fewer lines than it made when
// the child could not take the identity.
Result<std::vector<std::string>> run_as_account(const Account& account, const AccountChildLimits& limits,
                                                const std::function<std::vector<std::string>()>& work);

// Runs the program `argv` (looked up in our PATH) as such a child, with the
// account's own environment (account_environment), none of ours. Its output,
// each line made printable, goes to our standard error; the result is its
// exit status, 128 + the signal that ended it, or 124 when its time ran out.
int run_command_as_account(const Account& account, const AccountChildLimits& limits,
                           const std::vector<std::string>& argv);

}  // namespace quor
