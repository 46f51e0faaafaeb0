#pragma once
// The daemon's settings from daemon.json, read once at start and never reloaded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "daemon/platform.h"

namespace quor {

inline constexpr const char* kDefaultSocketPath = "/var/run/quor.sock";
// The shim in bin/ of the configured prefix: /usr/local/bin/quor-shim by default.
inline constexpr const char* kDefaultShimPath = QUOR_DEFAULT_SHIM_PATH;
// The shim installed beside the running daemon, so that it matches whatever
// prefix the two were installed to (a package's /usr, a user's own prefix);
// kDefaultShimPath when the daemon's own program cannot be told.
std::string default_shim_path();
// Fixed per build; shims only receive it as QUOR_API.
inline constexpr const char* kDefaultApiEndpoint = QUOR_DEFAULT_API_ENDPOINT;

// Where the system-wide daemon.json and ca.pem live.
inline constexpr const char* kSystemConfigDir = "/etc/quor";

struct DaemonConfig {
  std::string socket_path = kDefaultSocketPath;
  std::string data_dir = std::string(daemon_platform_paths(kHostPlatform).data_dir);
  std::optional<std::string> shim_binary;
  std::optional<std::string> api_endpoint;
  std::optional<std::string> fastmcp_api_key;
  std::optional<std::string> openclaw_endpoint;

  friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

// The configuration used when no file loads.
DaemonConfig builtin_daemon_config(Platform platform = kHostPlatform);

// Reads the text of one daemon.json. The error is the reader's text with its
// line and column, e.g. "duplicate field `socket_path` at line 1 column 40".
// Keys the file leaves out keep the platform's built-in values.
[[nodiscard]] Result<DaemonConfig> parse_daemon_config(std::string_view text, Platform platform = kHostPlatform);

// The directory of the system-wide files: /etc/quor unless overridden.
std::string system_config_dir();

// Moves the system-wide files elsewhere; an empty text restores /etc/quor.
// Only the tests' build of the program and the tests call it: the shipped
// program reads nothing from its environment that could point a root daemon
// at another configuration.
void override_system_config_dir(std::string dir);

// Candidate files in the order they are tried: the system-wide one, then the
// per-user one under HOME. The per-user one is left out when HOME is unset,
// empty or not UTF-8: a daemon running as root must not take its settings
// from /tmp or from whatever directory it was started in.
std::vector<std::string> daemon_config_candidates(Platform platform = kHostPlatform);

// The first candidate that reads and parses, else the built-in configuration.
// Logs a WARN for each candidate that exists but cannot be used and an INFO
// for the one loaded.
DaemonConfig load_daemon_config(const std::vector<std::string>& candidates);

std::string effective_shim_path(const DaemonConfig& config);
std::string effective_api_endpoint(const DaemonConfig& config);

}  // namespace quor
