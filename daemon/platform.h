#pragma once
// Where the daemon keeps its files on each platform. The macOS build uses the
// macOS places and every other build the Linux ones; tests name the platform.

#include <string_view>

namespace quor {

enum class Platform { MacOS, Linux };

#if defined(__APPLE__)
inline constexpr Platform kHostPlatform = Platform::MacOS;
#else
inline constexpr Platform kHostPlatform = Platform::Linux;
#endif

struct DaemonPlatformPaths {
  // The built-in data_dir.
  std::string_view data_dir;
  // The per-user daemon.json, relative to the home directory.
  std::string_view user_config;
};

constexpr DaemonPlatformPaths daemon_platform_paths(Platform platform) {
  if (platform == Platform::MacOS) {
    return {"/Library/Application Support/quor", "Library/Application Support/quor/daemon.json"};
  }
  return {"/var/lib/quor", ".config/quor/daemon.json"};
}

}  // namespace quor
