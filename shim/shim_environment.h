#pragma once
// The environment that the shim reads at start-up.

#include <string>

namespace quor {

inline constexpr const char* kDefaultServerId = "unknown";
inline constexpr const char* kDefaultDaemonSocket = "/var/run/quor.sock";

struct ShimEnvironment {
  std::string server_id;    // QUOR_SERVER_ID, else "unknown"
  std::string socket_path;  // QUOR_SOCKET, else "/var/run/quor.sock"
  std::string session;      // QUOR_SESSION, else ""
};

// Unset or not UTF-8 gives the default; a value set to the empty string is
// used as it is.
std::string env_or(const char* name, const std::string& fallback);

ShimEnvironment read_shim_environment();

}  // namespace quor
