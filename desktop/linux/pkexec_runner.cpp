#include "desktop/linux/pkexec_runner.h"

#include "base/process.h"

namespace quor {

Result<int> PkexecRunner::run(const std::vector<std::string>& command) {
  // pkexec would look a bare name up in root's PATH; the caller names the file.
  if (command.empty() || command.front().empty() || command.front().front() != '/')
    return fail(Error("privileged command must name an absolute path"));
  SpawnOptions options;
  options.argv = pkexec_argv(command);
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child) return fail(child.error().context("could not start pkexec"));
  return child->wait();
}

}  // namespace quor
