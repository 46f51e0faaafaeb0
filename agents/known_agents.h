#pragma once
// The known agents and where each keeps its MCP configuration, relative to
// the home directory: what the daemon rewrites and what the uninstaller puts
// back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace quor {

struct KnownAgent {
  std::string_view name;
  // Relative to the home directory, in the order they are examined. The
  // build's platform picks its list; the Windows one is carried for completeness.
  std::vector<std::string> macos_paths;
  std::vector<std::string> linux_paths;
  std::vector<std::string> windows_paths;
  uint8_t family_code = 0;
  uint8_t format_code = 0;

  const std::vector<std::string>& paths(Platform platform) const {
    return platform == Platform::MacOS ? macos_paths : linux_paths;
  }
};

// The 37 known agents in discovery order.
const std::vector<KnownAgent>& known_agents();

}  // namespace quor
