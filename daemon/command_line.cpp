/*
 * Decides from argv whether the daemon starts. Help or version before a `--` exits with status 0
 * and text on stdout. Any other argument is a usage error with status 2 on stderr.
 */
#include "daemon/command_line.h"

#include "base/utf8.h"
#include "daemon/daemon_config.h"

namespace quor {

namespace {

constexpr const char* kUsage = "Usage: quor-daemon [OPTIONS]";

std::string help_text() {
  return std::string(
             "quor daemon: puts the MCP servers of your AI coding agents behind quor-shim and collects the "
             "shims' reports\n\n") +
         kUsage +
         "\n\n"
         "Settings come from " + system_config_dir() + "/daemon.json, else ~/" +
         std::string(daemon_platform_paths(kHostPlatform).user_config) +
         ".\n\n"
         "Options:\n"
         "  -h, --help     Print help\n"
         "  -V, --version  Print version\n";
}

DaemonCommandExit usage_error(const std::string& message) {
  // Status 2 and to_stderr true.
  return {"error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n", 2, true};
}

}  // namespace

std::optional<DaemonCommandExit> parse_daemon_command_line(const std::vector<std::string>& argv) {
  // Help and version win wherever they stand, so that asking never starts a daemon.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Options after `--` are not looked at, so `quor-daemon -- -h` is an error naming '--'.
    if (a == "--") break;
    if (a == "-h" || a == "--help") return DaemonCommandExit{help_text(), 0, false};
    if (a == "-V" || a == "--version") return DaemonCommandExit{std::string("quor-daemon ") + kDaemonVersion + "\n", 0, false};
  }
  if (argv.size() < 2) return std::nullopt;
  // Only argv[1] is named; invalid UTF-8 gets a fixed message instead of echoing its bytes.
  if (!is_valid_utf8(argv[1])) return usage_error("invalid UTF-8 was detected in one or more arguments");
  return usage_error("unexpected argument '" + argv[1] + "' found");
}

}  // namespace quor
