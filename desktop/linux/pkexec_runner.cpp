#include "desktop/linux/pkexec_runner.h"

#include <signal.h>

#include "base/process.h"

namespace quor {

namespace {

// How often a waiting run looks whether it was cancelled.
constexpr int kCancelCheckMs = 50;

}  // namespace

Result<int> PkexecRunner::run(const std::vector<std::string>& command, const CancelFlag& cancel) {
  // pkexec would look a bare name up in root's PATH; the caller names the file.
  if (command.empty() || command.front().empty() || command.front().front() != '/')
    return fail(Error("privileged command must name an absolute path"));
  if (cancel.cancelled()) return fail(Error("the administrator's prompt was cancelled"));
  SpawnOptions options;
  options.argv = pkexec_argv(command);
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child) return fail(child.error().context("could not start pkexec"));
  bool ended = false;
  bool tried = false;
  for (;;) {
    if (auto status = child->wait_for(kCancelCheckMs))
      return ended ? fail(Error("the administrator's prompt was cancelled")) : Result<int>(*status);
    if (tried || !cancel.cancelled()) continue;
    tried = true;
    // Only pkexec still asking is ours to end: once it runs the command as
    // root the signal is refused and the command finishes. The child is not
    // reaped yet, so its pid names it still.
    ended = ::kill(child->pid(), SIGTERM) == 0;
  }
}

}  // namespace quor
