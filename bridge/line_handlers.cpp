/*
 * Both handlers run once per line on the relay thread and share PendingCalls. An agent line adds
 * each allowed call with an id after the filter has forwarded it. A server line takes out the call
 * whose id key matches, audits it, and relays the line.
 */
#include "bridge/line_handlers.h"

#include "base/log.h"
#include "base/time.h"
#include "bridge/launch.h"
#include "bridge/filter.h"
#include "gate/gate_checks.h"
#include "gate/request_reader.h"

namespace quor {

Status handle_agent_line(McpBridge& b, PendingCalls& pending, const LineWriters& out, std::string_view line) {
  auto r = filter_client_message(b, out, line);
  if (!r) return fail(std::move(r).error());
  // Taken after the filter returns, that is, after the write, and shared by every call of a batch.
  double sent = monotonic_ms();
  for (auto& [key, call] : *r) {
    call.start_ms = sent;
    std::vector<std::string> forgotten;
    // Remembering may evict older entries; each evicted id is logged as a warning.
    pending.remember(std::move(key), std::move(call), &forgotten);
    for (const std::string& id : forgotten)
      log_event(LogLevel::Warn, kProxyLogTarget, kPendingCallForgotten, {{"mcp", b.mcp_id}, {"id", id}});
  }
  return {};
}

Status handle_server_line(McpBridge& b, PendingCalls& pending, const LineWriters& out, std::string_view line) {
  // With nothing pending, the line is relayed without reading its id.
  if (pending.empty()) return out.to_agent(line);
  auto key = response_id_key(line);
  if (!key) return out.to_agent(line);
  auto call = pending.take(*key);
  if (!call) return out.to_agent(line);
  double latency = monotonic_ms() - call->start_ms;
  // Buffered writes go out before the audit work; a failed flush returns without auditing.
  if (Status f = out.flush(); !f) return f;
  audit_answered_call(b.audit.get(), b.client, b.manifest.id, *call, latency);
  return out.to_agent(line);
}

}  // namespace quor
