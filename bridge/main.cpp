/*
 * Entry point: ignores SIGPIPE so a closed pipe shows up as a write error, logs to stderr, parses
 * the arguments and runs the bridge.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/process.h"
#include "bridge/args.h"
#include "bridge/run_bridge.h"

int main(int argc, char** argv) {
  quor::ignore_sigpipe();
  quor::init_logging(STDERR_FILENO, "info");
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = quor::parse_args(args);
  // Usage text or argument errors end the program with the text and status that parse_args chose.
  if (auto* exit = std::get_if<quor::ArgsExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    return exit->status;
  }
  quor::Status status = quor::run_bridge(std::get<quor::Args>(parsed));
  // Any failure is reported on stderr with exit status 1.
  if (!status) {
    std::string report = quor::error_report(status.error());
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }
  return 0;
}
