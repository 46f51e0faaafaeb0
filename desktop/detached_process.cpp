#include "desktop/detached_process.h"

#include <system_error>
#include <thread>

namespace quor {

Status start_unwaited(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child) return fail(std::move(child).error());
  return reap_when_done(std::move(*child));
}

Status reap_when_done(ChildProcess child) {
  // One short-lived thread per child, so no finished child stays a zombie.
  try {
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
  } catch (const std::system_error& e) {
    return fail(Error(std::string("cannot wait for the child: ") + e.what()));
  }
  return {};
}

}  // namespace quor
