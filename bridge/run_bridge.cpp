/*
 * Starts the bridge from parsed arguments: resolves paths, finds the server in the registry, opens
 * the audit store, writes the pid file, then spawns, relays and tears down. Once the pid file is
 * written, it is removed on both the spawn-failure path and the normal end.
 */
#include "bridge/run_bridge.h"

#include <unistd.h>

#include "base/log.h"
#include "base/paths.h"
#include "bridge/bridge_paths.h"
#include "bridge/launch.h"
#include "bridge/proxy_loop.h"
#include "bridge/sighup.h"
#include "registry/registry_loader.h"
#include "types/audit_store.h"

namespace quor {

Status run_bridge(const Args& args) {
  // Before anything that takes time: a reload request during start-up must
  // not end the process.
  if (auto s = install_sighup_pipe(); !s)
    return fail(Error("io error: " + s.error().message(), {s.error().message()}).context("MCP bridge error"));

  auto paths = resolve_bridge_paths(args);
  if (!paths) return fail(paths.error());
  McpRegistry registry = load_registry(paths->registry_dir);
  // An id that is not a single path component is reported as not found without a lookup.
  auto found = is_single_path_component(args.mcp_id) ? registry.find(args.mcp_id) : registry.end();
  if (found == registry.end()) return fail(Error(not_found_message(args.mcp_id, paths->registry_dir)));

  // Directories are created only when the audit database path has a parent.
  if (std::string parent = parent_path(paths->audit_db); !parent.empty()) {
    if (int rc = create_quor_directories(paths->base_dir, parent); rc != 0) return fail(Error::os(rc));
  }
  auto opened = open_audit_store(paths->audit_db);
  if (!opened) return fail(opened.error().to_error().context("failed to open audit store"));
  std::shared_ptr<AuditStore> audit = std::move(*opened);

  const long pid = static_cast<long>(::getpid());
  // A failure here is returned as is, with no context added.
  if (auto s = write_pid_file(*paths, pid); !s) return s;

  const McpManifest& manifest = found->second.manifest;
  log_event(LogLevel::Info, "quor_mcp_bridge", "starting MCP bridge (SIGHUP to reload manifest)",
            {{"mcp", manifest.id}, {"version", manifest.version}, {"tools", manifest.tools.size()}, {"pid", pid}});

  // Reloads read the folder the server was found in, whatever its name.
  auto bridge = spawn_mcp_bridge(found->second.dir, found->second, audit);
  if (!bridge) {
    remove_pid_file(paths->pid_file, pid);
    return fail(bridge.error().context("failed to spawn MCP bridge"));
  }
  Status result = proxy_loop(*bridge);
  // Teardown runs whatever proxy_loop returned, before its error is reported.
  teardown_mcp_bridge(*bridge);
  remove_pid_file(paths->pid_file, pid);
  if (!result) return fail(result.error().context("MCP bridge error"));
  return {};
}

}  // namespace quor
