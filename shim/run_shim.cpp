/*
 * Starts the server named by the command line as a child and relays between the agent on stdin and
 * stdout and that child, passing each line through the gate handlers. Before spawning it gathers
 * the environment, client identity, policies, the tool whitelist, the audit store and, when
 * reachable, a registered daemon connection. ShimState and the writers hold pointers and
 * references to locals here, which stay valid because relay.run returns before the function does.
 * The exit status is the child's when known, otherwise 0, or an error for main to report.
 */
#include "shim/run_shim.h"

#include <unistd.h>

#include <optional>

#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/relay.h"
#include "base/time.h"
#include "shim/daemon_client.h"
#include "shim/shim_environment.h"
#include "shim/line_handlers.h"
#include "shim/tool_whitelist.h"
#include "types/audit_store.h"
#include "types/capture_config.h"
#include "types/client_detection.h"
#include "types/policy_store.h"

namespace quor {

namespace {

// Writes straight to fd 2, looping over partial writes and giving up silently on an error or a
// zero-byte write.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Without a directory, or when the open fails, the shim runs with a null store.
std::shared_ptr<AuditStore> open_shim_audit_store(const std::optional<std::string>& dir) {
  if (!dir) return nullptr;
  // A failure here shows in the open that follows.
  (void)create_quor_directories(*dir, *dir);
  auto store = open_audit_store(path_join(*dir, "audit.db"));
  if (!store) return nullptr;
  return std::move(*store);
}

}  // namespace

Result<int> run_shim(const std::vector<std::string>& args) {
  init_logging(2, "quor_shim=info");
  // args[0] is the shim itself and the rest the server's command, so fewer than two means no
  // command: usage is printed and status 1 returned, not an error.
  if (args.size() < 2) {
    write_stderr(kShimUsage);
    return 1;
  }

  ShimEnvironment env = read_shim_environment();
  ClientIdentity identity = detect_client();
  PolicyStore policy = PolicyStore::create();
  CaptureStore capture;

  std::optional<std::string> dir = quor_dir();
  std::vector<std::string> whitelist = read_tool_whitelist(dir, env.server_id);
  if (!whitelist.empty()) {
    log_event(LogLevel::Info, "quor_shim",
              "tool whitelist active (" + std::to_string(whitelist.size()) + " tools allowed)",
              {{"server_id", env.server_id}, {"tools", whitelist}});
  }

  std::shared_ptr<AuditStore> audit = open_shim_audit_store(dir);
  // Connected and registered before the child starts; when absent the shim stays standalone for
  // the whole run.
  std::optional<DaemonClient> daemon = connect_daemon(env.socket_path, env.server_id, env.session);

  SpawnOptions spawn;
  spawn.argv.assign(args.begin() + 1, args.end());
  auto child = spawn_process(spawn);
  // A spawn failure becomes an error result, which main prints before exiting with 1.
  if (!child) return fail(child.error());

  ShimState state(env.server_id);
  state.identity = std::move(identity);
  state.policy = &policy;
  state.capture = &capture;
  state.whitelist = std::move(whitelist);
  state.audit = std::move(audit);
  // Points into the local optional; null when no daemon, which the handlers check.
  state.daemon = daemon ? &*daemon : nullptr;
  state.clock_ms = monotonic_ms;

  RelayIo io;
  io.agent_in = 0;
  io.agent_out = 1;
  io.server_in = child->stdin_fd();
  io.server_out = child->stdout_fd();
  io.child = &*child;
  io.close_server_in = [&child] { child->close_stdin(); };
  RelayOptions options;
  // An answer to what the agent sent last is still relayed and audited.
  options.agent_end_drain_ms = kAgentEndDrainMs;
  // The gate refuses an agent line that is not UTF-8 like any it cannot read.
  options.agent_lines_any_bytes = true;
  Relay relay(io, options);

  LineWriters writers;
  writers.to_agent = [&relay](std::string_view bytes) { return relay.write_to_agent(bytes); };
  writers.to_server = [&relay](std::string_view bytes) { return relay.write_to_server(bytes); };
  writers.flush = [&relay] { return relay.flush(); };
  RelayCallbacks callbacks;
  // Both handlers take `state` and `writers` by reference; the writers send through `relay` and
  // may flush it before anything that waits.
  callbacks.agent_line = [&](std::string_view line) { return handle_agent_line(state, line, writers); };
  callbacks.server_line = [&](std::string_view line) { return handle_server_line(state, line, writers); };

  RelayResult result = relay.run(callbacks);
  switch (result.ending) {
    // Read errors on either side only log a warning and end with status 0.
    case RelayEnding::AgentReadError:
      log_event(LogLevel::Warn, "quor_shim", "stdin read error", {{"error", result.error.message()}});
      return 0;
    case RelayEnding::ServerReadError:
      log_event(LogLevel::Warn, "quor_shim", "child stdout read error", {{"error", result.error.message()}});
      return 0;
    case RelayEnding::AgentClosed:
      return 0;
    case RelayEnding::ChildExited:
      if (result.drain_read_error)
        log_event(LogLevel::Warn, "quor_shim", "child stdout read error", {{"error", result.error.message()}});
      return result.child_status.value_or(0);
    case RelayEnding::ServerClosed:
      return result.child_status.value_or(0);
    case RelayEnding::HandlerFailed:
      // A known child status takes precedence over the handler's error.
      if (result.child_status) return *result.child_status;
      return fail(std::move(result.error));
  }
  return 0;
}

}  // namespace quor
