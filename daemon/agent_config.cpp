#include "daemon/agent_config.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "daemon/agent_config_backup.h"
#include "daemon/agent_config_write.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

bool exists_following_links(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string agent_config_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return "";
  return home;
}

std::vector<DiscoveredConfig> discover_agent_configs(std::string_view home) {
  std::vector<DiscoveredConfig> found;
  if (home.empty()) return found;
  for (const KnownAgent& agent : known_agents()) {
    for (const std::string& relative : agent.macos_paths) {
      std::string path = path_append(home, relative);
      if (exists_following_links(path)) found.push_back({agent.name, std::move(path), relative});
    }
  }
  return found;
}

void protect_agent_configs(const AgentPassSettings& settings) {
  AgentRewriteOptions options;
  options.shim_path = settings.shim_path;
  options.socket_path = settings.socket_path;
  options.api_endpoint = settings.api_endpoint;
  options.backup_dir = agent_backup_dir(settings.data_dir);

  for (const DiscoveredConfig& config : discover_agent_configs(settings.home)) {
    if (!exists_following_links(config.path)) continue;
    auto result = rewrite_agent_config(settings.home, config.relative_path, options);
    if (!result) {
      log_event(LogLevel::Warn, kTarget, "failed to rewrite config",
                {{"client", config.client}, {"error", result.error().message()}});
    } else if (*result) {
      log_event(LogLevel::Info, kTarget, "config rewritten", {{"client", config.client}});
    } else {
      log_event(LogLevel::Info, kTarget, "config already protected", {{"client", config.client}});
    }
  }
}

}  // namespace quor
