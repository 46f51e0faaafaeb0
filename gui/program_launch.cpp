/*
 * Spawns a program with neither stdin nor stdout piped, then gives the child to a detached thread
 * that waits on it, so the caller returns at once.
 */
#include "gui/program_launch.h"

#include <thread>

#include "base/process.h"

namespace quor {

Status launchDetached(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.argv = argv;
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child) return fail(child.error().context("could not start " + (argv.empty() ? std::string() : argv.front())));
  // The thread owns the moved child, and its wait reaps the process so it leaves no zombie.
  std::thread([child = std::move(*child)]() mutable { child.wait(); }).detach();
  return {};
}

}  // namespace quor
