#include <csignal>
#include <cstdio>
#include <string>

#include "base/error.h"

#include "daemon/run_daemon.h"

int main() {
  // A write to a vanished peer is an error of that write, not the end of the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  std::string report = quor::error_report(quor::run_daemon());
  std::fputs(report.c_str(), stderr);
  return 1;
}
