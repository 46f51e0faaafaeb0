#pragma once
// Commands run with administrator rights, always as an argument vector, never
// through a shell. On Linux pkexec asks the user through the session's polkit
// agent.
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/cancel_flag.h"

namespace quor {

class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  // Runs `command` (its first item an absolute path) as the administrator and
  // waits for it: its exit status, or an error when it could not be started.
  // Blocks, so a worker calls it, never the main loop. Cancelled while the
  // user is still asked, the prompt ends and so does the run, with an error;
  // a command already running as the administrator is let finish.
  virtual Result<int> run(const std::vector<std::string>& command, const CancelFlag& cancel) = 0;
};

// {"pkexec", command...}: pkexec found through PATH.
std::vector<std::string> pkexec_argv(const std::vector<std::string>& command);

// pkexec's own exit statuses: the user dismissed the prompt, or was refused.
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;

}  // namespace quor
