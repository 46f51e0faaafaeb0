/*
 * Runs the start-up pass that puts every agent's MCP servers behind the shim.
 * discover_agent_configs lists the known agents' configuration files found under the home
 * directory. protect_agent_configs first checks that the shim program can run, then hands each
 * file to rewrite_agent_config and logs one outcome per file. Failures are only logged, so one bad
 * file does not stop the others.
 */
#include "daemon/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/paths.h"
#include "daemon/agent_config_write.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

// Entries pointed at a program that is not there would stop every server of
// the agent from starting.
Status check_shim_program(const std::string& path) {
  // stat follows links, so a shim reached through a symbolic link counts when its target is a
  // regular file.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::os(errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file"));
  // access checks execute permission with the process's real user and group ids.
  if (::access(path.c_str(), X_OK) != 0) return fail(Error::os(errno));
  return {};
}

}  // namespace

std::vector<DiscoveredConfig> discover_agent_configs(std::string_view home, Platform platform) {
  std::vector<DiscoveredConfig> found;
  if (home.empty()) return found;
  // Files come out in table order, then in each agent's path order for the platform. Two agents
  // that share a path yield two entries.
  for (const KnownAgent& agent : known_agents()) {
    for (const std::string& relative : agent.paths(platform)) {
      std::string path = path_append(home, relative);
      if (path_exists(path)) found.push_back({agent.name, std::move(path), relative});
    }
  }
  return found;
}

void protect_agent_configs(const AgentPassSettings& settings) {
  AgentRewriteOptions options;
  options.shim_path = settings.shim_path;
  options.socket_path = settings.socket_path;
  options.api_endpoint = settings.api_endpoint;
  options.data_folder = settings.data_folder;

  if (settings.home.empty()) return;
  // The shim is checked once, before any file is touched, so a missing shim leaves every file
  // unchanged.
  if (Status shim = check_shim_program(settings.shim_path); !shim) {
    log_event(LogLevel::Warn, kTarget, "shim program missing, agent configurations left as they are",
              {{"shim", settings.shim_path}, {"error", shim.error().message()}});
    return;
  }

  for (const DiscoveredConfig& config : discover_agent_configs(settings.home)) {
    // Skips a file that has disappeared since discovery rather than logging a failure for it.
    if (!path_exists(config.path)) continue;
    auto result = rewrite_agent_config(settings.home, config.relative_path, options);
    if (!result) {
      log_event(LogLevel::Warn, kTarget, "failed to rewrite config",
                {{"client", config.client}, {"path", config.path}, {"error", result.error().message()}});
      continue;
    }
    switch (result->kind) {
      case RewriteOutcome::Rewritten:
        log_event(LogLevel::Info, kTarget, "config rewritten", {{"client", config.client}});
        break;
      case RewriteOutcome::AlreadyProtected:
        log_event(LogLevel::Info, kTarget, "config already protected", {{"client", config.client}});
        break;
      // The outcome names the first link met on the path. When that is the whole relative path,
      // the file itself is the link.
      case RewriteOutcome::SymbolicLink:
        // Its servers run unprotected: say so, and where.
        log_event(LogLevel::Warn, kTarget, "config skipped",
                  {{"client", config.client},
                   {"reason", result->link == config.relative_path ? "the file is a symbolic link"
                                                                   : "a folder on its path is a symbolic link"},
                   {"path", path_append(settings.home, result->link)}});
        break;
    }
  }
}

}  // namespace quor
