#pragma once
// A helper program run from a test to its end (a screenshot, a QR code
// reader, a keyring query): no standard input, its output kept or left to
// show in the test's log.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_read.h"
#include "base/process.h"

namespace quor::testing {

struct ProgramRun {
  int status = -1;
  std::string out;  // its standard output; its standard error is ours
};

// Runs argv[0], looked up in PATH when it has no "/".
inline Result<ProgramRun> run_program(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.pipe_stdin = false;
  auto child = spawn_process(options);
  if (!child) return fail(std::move(child).error());
  ProgramRun run;
  auto out = read_all_fd(child->stdout_fd());
  run.status = child->wait();
  if (!out) return fail(std::move(out).error());
  run.out = std::move(*out);
  return run;
}

// Runs argv[0] like run_program() with our standard output; its exit
// status, or -1 when it could not start.
inline int run_program_status(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  return child ? child->wait() : -1;
}

}  // namespace quor::testing
