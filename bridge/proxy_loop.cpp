#include "bridge/proxy_loop.h"

#include <cmath>

#include "base/log.h"
#include "base/relay.h"
#include "bridge/jsonrpc_request.h"
#include "bridge/launch.h"
#include "bridge/sighup.h"
#include "registry/registry_loader.h"
#include "types/capture_writer.h"

namespace quor {

void PendingCalls::file(std::string key, PendingCall call) {
  if (auto it = calls_.find(key); it != calls_.end()) {
    it->second = Entry{std::move(call), next_seq_++};
    return;
  }
  if (calls_.size() >= limit_) {
    auto oldest = calls_.begin();
    for (auto it = calls_.begin(); it != calls_.end(); ++it)
      if (it->second.seq < oldest->second.seq) oldest = it;
    calls_.erase(oldest);
  }
  calls_.emplace(std::move(key), Entry{std::move(call), next_seq_++});
}

std::optional<PendingCall> PendingCalls::take(const std::string& key) {
  auto it = calls_.find(key);
  if (it == calls_.end()) return std::nullopt;
  PendingCall call = std::move(it->second.call);
  calls_.erase(it);
  return call;
}

std::optional<std::string> response_id_key(std::string_view line) {
  // Cheap test first: most server lines are large results, but all carry "id".
  if (line.find("\"id\"") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
    return std::nullopt;
  // A generic reader keeps the last of repeated members; only the id is built.
  std::optional<Json> id = find_json_member(line, "id", JsonMemberPick::Last);
  if (!id) return std::nullopt;
  return request_id_key(*id);
}

namespace {

Error io_error(const Error& e) { return Error("io error: " + e.message(), {e.message()}); }

// Why a reload is refused although its signature verifies: the signature file
// carries its own keys, so only the keys verified at start are trusted.
std::optional<std::string> weaker_signer(const VerifiedSigner& start, const VerifiedSigner& now) {
  if (now.classical_key != start.classical_key) return "signing key differs from the key verified at start";
  if (start.pq_key && now.pq_key != start.pq_key) return "post-quantum key differs from the key verified at start";
  if (static_cast<int>(now.level) < static_cast<int>(start.level))
    return "security level is lower than the level verified at start";
  return std::nullopt;
}

}  // namespace

void reload_manifest(McpBridge& b) {
  log_event(LogLevel::Info, kProxyLogTarget, "SIGHUP received, reloading manifest", {{"mcp", b.mcp_id}});
  auto loaded = load_server_dir(b.server_dir);
  if (!loaded) {
    log_event(LogLevel::Warn, kProxyLogTarget, "manifest reload failed: could not read from disk",
              {{"mcp", b.mcp_id}, {"error", loaded.error().message()}});
    return;
  }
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
  size_t old_tools = b.manifest.tools.size();
  size_t new_tools = loaded->manifest.tools.size();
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
  UniqueFd server_in = b.child.take_stdin();
  if (!server_in.valid()) return fail(io_error(Error("child stdin not available")));
  UniqueFd server_out = b.child.take_stdout();
  if (!server_out.valid()) return fail(io_error(Error("child stdout not available")));
  if (auto s = install_sighup_pipe(); !s) return fail(io_error(s.error()));  // a no-op once installed

  RelayIo io;
  io.agent_in = agent_in;
  io.agent_out = agent_out;
  io.server_in = server_in.get();
  io.server_out = server_out.get();
  io.extra_fd = sighup_fd();
  Relay relay(io);
  PendingCalls pending;

  BridgeWriters writers{[&](std::string_view s) { return relay.write_to_server(s); },
                        [&](std::string_view s) { return relay.write_to_agent(s); }, [&] { return relay.flush(); }};
  RelayCallbacks callbacks;
  callbacks.agent_line = [&](std::string_view line) -> Status {
    auto r = filter_client_message(b, writers, line);
    if (!r) return fail(std::move(r).error());
    if (r->has_value()) {
      auto& [key, call] = **r;
      call.sent_at_ms = monotonic_ms();
      pending.file(std::move(key), std::move(call));
    }
    return {};
  };
  callbacks.server_line = [&](std::string_view line) -> Status {
    if (auto key = response_id_key(line)) {
      if (auto call = pending.take(*key)) {
        double latency = monotonic_ms() - call->sent_at_ms;
        if (Status f = relay.flush(); !f) return f;
        auto row = append_audit_entry(
            *b.audit, AuditEventType::SkillExec, false,
            JsonObject{{"action", "mcp_request"},
                       {"client", b.client.client},
                       {"latency_ms", std::isfinite(latency) ? Json(latency) : Json()},
                       {"mcp_id", b.manifest.id},
                       {"method", call->method},
                       {"session_id", b.client.session_id},
                       {"tool", call->tool ? Json(*call->tool) : Json()},
                       {"verdict", "allowed"}});
        if (row && call->captured_arguments)
          (void)write_capture(row->hash, to_json(*call->captured_arguments, {.sort_keys = true}));
      }
    }
    return relay.write_to_agent(line);
  };
  callbacks.extra_event = [&]() -> Status {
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
  return {};
}

}  // namespace quor
