#pragma once
// quor-daemon's command line: it runs without arguments; help and version
// print and exit, and anything else is a usage error.

#include <optional>
#include <string>
#include <vector>

namespace quor {

inline constexpr const char* kDaemonVersion = QUOR_VERSION;

// What the program does instead of starting, when it does not start.
struct DaemonCommandExit {
  std::string text;
  int status = 0;
  bool to_stderr = false;
};

// None: start the daemon. `argv` includes the program name.
std::optional<DaemonCommandExit> parse_daemon_command_line(const std::vector<std::string>& argv);

}  // namespace quor
