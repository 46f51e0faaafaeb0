/*
 * Builds the JSON details objects of the gate's audit rows. Each of the four row builders goes
 * through one helper that sets the same seven members (action, client, mcp_id, method, session_id,
 * tool, verdict) and then adds at most one more: a reason for refusals or a latency for answered
 * calls. Blocked and refused rows carry the tool as text with verdict "blocked"; answered and
 * plain request rows carry it as a string or null with verdict "allowed".
 */
#include "gate/audit_details.h"

#include <cmath>

namespace quor {

namespace {

Json details(std::string_view action, const ClientIdentity& identity, std::string_view server_id,
             std::string_view method, Json tool, std::string_view verdict) {
  Json d(JsonObject{});
  d.set("action", action);
  d.set("client", identity.client);
  d.set("mcp_id", server_id);
  d.set("method", method);
  d.set("session_id", identity.session_id);
  d.set("tool", std::move(tool));
  d.set("verdict", verdict);
  return d;
}

// An absent tool becomes a JSON null, not an empty string.
Json tool_or_null(const std::optional<std::string>& tool) { return tool ? Json(*tool) : Json(); }

}  // namespace

Json blocked_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                          std::string_view tool_text) {
  return details("mcp_tool_denied", identity, server_id, method, Json(tool_text), "blocked");
}

Json refused_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                     std::string_view tool_text, std::string_view reason) {
  Json d = details("mcp_request_refused", identity, server_id, method, Json(tool_text), "blocked");
  d.set("reason", reason);
  return d;
}

std::string unreadable_line_reason(std::string_view error) {
  std::string out = "unreadable line: ";
  out += error;
  return out;
}

Json answered_call_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                           const std::optional<std::string>& tool, double latency_ms) {
  Json d = details("mcp_request", identity, server_id, method, tool_or_null(tool), "allowed");
  // A NaN or infinite latency is stored as null, since JSON has no number for it; a finite value
  // such as 12.5 is kept as it is.
  d.set("latency_ms", std::isfinite(latency_ms) ? Json(latency_ms) : Json());
  return d;
}

Json request_details(const ClientIdentity& identity, std::string_view server_id, std::string_view method,
                     const std::optional<std::string>& tool) {
  return details("mcp_request", identity, server_id, method, tool_or_null(tool), "allowed");
}

}  // namespace quor
