/*
 * Runs the relay between agent and server and handles SIGHUP reloads between lines. proxy_loop
 * takes the child's pipes, wires the relay's write functions into LineWriters and its line
 * callbacks into the handlers, and adds the SIGHUP pipe as an extra fd. Everything runs inside
 * relay.run on one thread, so reload_manifest can replace the manifest between lines without a
 * lock. Once the relay ends, only a handler failure becomes an error.
 */
#include "bridge/proxy_loop.h"

#include "base/log.h"
#include "base/relay.h"
#include "bridge/line_handlers.h"
#include "bridge/launch.h"
#include "bridge/sighup.h"
#include "registry/registry_loader.h"

namespace quor {

namespace {

Error io_error(const Error& e) { return Error("io error: " + e.message(), {e.message()}); }

// Why a reload is refused although its signature verifies: the signature file
// carries its own keys, so only the keys verified at start are trusted.
std::optional<std::string> weaker_signer(const VerifiedSigner& start, const VerifiedSigner& now) {
  // The key is compared first, so a different key is reported even when the level is also lower.
  if (now.classical_key != start.classical_key) return "signing key differs from the key verified at start";
  // A lower level is said as such, also when it comes without the post-quantum key.
  if (static_cast<int>(now.level) < static_cast<int>(start.level))
    return "security level is lower than the level verified at start";
  // Compared only when start had a post-quantum key. If start had one and the reload has none, the
  // optionals differ and the reload is refused.
  if (start.pq_key && now.pq_key != start.pq_key) return "post-quantum key differs from the key verified at start";
  return std::nullopt;
}

}  // namespace

// Every failure only logs and keeps the current manifest; the bridge keeps running.
void reload_manifest(McpBridge& b) {
  log_event(LogLevel::Info, kProxyLogTarget, "SIGHUP received, reloading manifest", {{"mcp", b.mcp_id}});
  auto loaded = load_server_dir(b.server_dir);
  if (!loaded) {
    log_event(LogLevel::Warn, kProxyLogTarget, "manifest reload failed: could not read from disk",
              {{"mcp", b.mcp_id}, {"error", loaded.error().message()}});
    return;
  }
  // Verified with the keys in the newly read signature file, and then checked against the start
  // signer.
  auto signer = verify_loaded_server(*loaded);
  std::optional<std::string> refusal;
  if (!signer) {
    refusal = signer.error();
  } else {
    refusal = weaker_signer(b.signer, *signer);
  }
  if (refusal) {
    log_event(LogLevel::Warn, kProxyLogTarget, "manifest reload failed: signature verification failed",
              {{"mcp", b.mcp_id}, {"error", *refusal}});
    return;
  }
  // Counted before the move empties the loaded manifest.
  size_t old_tools = b.manifest.tools.size();
  size_t new_tools = loaded->manifest.tools.size();
  // Only the manifest is replaced; b.signer stays the start signer, so every later reload is still
  // compared against the start keys.
  b.manifest = std::move(loaded->manifest);
  log_event(LogLevel::Info, kProxyLogTarget, "manifest reloaded successfully",
            {{"mcp", b.mcp_id}, {"old_tools", old_tools}, {"new_tools", new_tools}});
  (void)append_audit_entry(*b.audit, AuditEventType::Lifecycle, false,
                           JsonObject{{"action", "mcp_manifest_reload"},
                                      {"mcp_id", b.mcp_id},
                                      {"new_tools", new_tools},
                                      {"old_tools", old_tools}});
}

Status proxy_loop(McpBridge& b, int agent_in, int agent_out) {
  // Each pipe is taken here, and an invalid fd means it was not available.
  UniqueFd server_in = b.child.take_stdin();
  if (!server_in.valid()) return fail(io_error(Error("child stdin not available")));
  UniqueFd server_out = b.child.take_stdout();
  if (!server_out.valid()) return fail(io_error(Error("child stdout not available")));
  // run_bridge has already installed it; calling again does nothing.
  if (auto s = install_sighup_pipe(); !s) return fail(io_error(s.error()));  // a no-op once installed

  RelayIo io;
  io.agent_in = agent_in;
  io.agent_out = agent_out;
  io.server_in = server_in.get();
  io.server_out = server_out.get();
  io.extra_fd = sighup_fd();
  // Lets the relay close the child's stdin by resetting the owned fd.
  io.close_server_in = [&server_in] { server_in.reset(); };
  RelayOptions options;
  // An answer to what the agent sent last is still relayed and audited.
  options.agent_end_drain_ms = kAgentEndDrainMs;
  // The gate refuses an agent line that is not UTF-8 like any it cannot read.
  options.agent_lines_any_bytes = true;
  Relay relay(io, options);
  // Pending calls live only as long as this loop.
  PendingCalls pending;

  LineWriters writers{.to_agent = [&](std::string_view s) { return relay.write_to_agent(s); },
                      .to_server = [&](std::string_view s) { return relay.write_to_server(s); },
                      .flush = [&] { return relay.flush(); }};
  RelayCallbacks callbacks;
  callbacks.agent_line = [&](std::string_view line) { return handle_agent_line(b, pending, writers, line); };
  callbacks.server_line = [&](std::string_view line) { return handle_server_line(b, pending, writers, line); };
  callbacks.extra_event = [&]() -> Status {
    // Reloads only when drain_sighup reports a received signal.
    if (drain_sighup()) reload_manifest(b);
    return {};
  };

  RelayResult result = relay.run(callbacks);
  switch (result.ending) {
    case RelayEnding::AgentClosed:
    case RelayEnding::ChildExited:
      return {};
    case RelayEnding::ServerClosed:
      log_event(LogLevel::Info, kProxyLogTarget, "MCP server closed stdout", {{"mcp", b.manifest.id}});
      return {};
    // Read errors on either side are logged and end the loop as a normal stop.
    case RelayEnding::AgentReadError:
      log_event(LogLevel::Warn, kProxyLogTarget, "failed to read from stdin", {{"error", result.error.message()}});
      return {};
    case RelayEnding::ServerReadError:
      log_event(LogLevel::Warn, kProxyLogTarget, "failed to read from child stdout",
                {{"error", result.error.message()}});
      return {};
    case RelayEnding::HandlerFailed:
      return fail(io_error(result.error));
  }
  // Reached only for a value outside the enum.
  return {};
}

}  // namespace quor
