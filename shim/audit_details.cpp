/*
 * Builds the JSON details object for the two kinds of audit row the shim writes, one for a denied
 * call and one for an answered call. Each object is filled in key order and carries the client,
 * session, server id, method, tool and verdict.
 */
#include "shim/audit_details.h"

#include <cmath>

namespace quor {

Json blocked_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                          const std::optional<std::string>& tool) {
  Json d(JsonObject{});
  d.set("action", "mcp_tool_denied");
  d.set("client", identity.client);
  d.set("mcp_id", server_id);
  d.set("method", method);
  d.set("session_id", identity.session_id);
  // A blocked call without a tool stores "", while an answered one below stores null.
  d.set("tool", tool.value_or(std::string()));
  d.set("verdict", "blocked");
  return d;
}

Json answered_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                           const std::optional<std::string>& tool, double latency_ms) {
  Json d(JsonObject{});
  d.set("action", "mcp_request");
  d.set("client", identity.client);
  // JSON cannot hold NaN or infinity, so a non-finite latency is written as null.
  d.set("latency_ms", std::isfinite(latency_ms) ? Json(latency_ms) : Json());
  d.set("mcp_id", server_id);
  d.set("method", method);
  d.set("session_id", identity.session_id);
  d.set("tool", tool ? Json(*tool) : Json());
  d.set("verdict", "allowed");
  return d;
}

}  // namespace quor
