#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"

#include "daemon/command_line.h"
#include "daemon/run_daemon.h"

#ifdef QUOR_DAEMON_TEST_BUILD
#include <cstdlib>

#include "daemon/daemon_config.h"

// The tests' build of the program: its /etc/quor is a folder of the test, and
// without one it refuses to start rather than read the machine's.
static bool use_test_system_config_dir() {
  const char* dir = std::getenv("QUOR_DAEMON_ETC_DIR");
  if (dir == nullptr || *dir == '\0') return false;
  quor::override_system_config_dir(dir);
  return true;
}
#endif

int main(int argc, char** argv) {
  if (auto exit = quor::parse_daemon_command_line(std::vector<std::string>(argv, argv + argc))) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    return exit->status;
  }
  // A write to a vanished peer is an error of that write, not the end of the daemon.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef QUOR_DAEMON_TEST_BUILD
  if (!use_test_system_config_dir()) {
    std::fputs("Error: QUOR_DAEMON_ETC_DIR must name the test's stand-in for /etc/quor\n", stderr);
    return 1;
  }
#endif
  std::string report = quor::error_report(quor::run_daemon());
  std::fputs(report.c_str(), stderr);
  return 1;
}
