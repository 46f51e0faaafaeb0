#pragma once
// Where the daemon keeps its files on each platform.

#include <string_view>

#include "base/platform.h"

namespace quor {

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
