#include "bridge/filter.h"

#include "base/lenient_scan.h"
#include "bridge/jsonrpc_request.h"
#include "types/capture_writer.h"
#include "types/policy_decision.h"

namespace quor {

namespace {

JsonObject identity_details(const McpBridge& b, std::string_view action, const std::string& method,
                            Json tool, std::string_view verdict) {
  return JsonObject{
      {"action", std::string(action)},
      {"client", b.client.client},
      {"mcp_id", b.manifest.id},
      {"method", method},
      {"session_id", b.client.session_id},
      {"tool", std::move(tool)},
      {"verdict", std::string(verdict)},
  };
}

// The bridge's array form: jsonrpc, id, method, params.
constexpr PositionalForm kBridgePositions{.id = 1, .method = 2, .params = 3};
constexpr const char* kUnreadableReason = "blocked as an unreadable request";

bool listed_in_manifest(const McpManifest& m, const std::string& tool) {
  if (m.tools.empty()) return true;
  for (const auto& t : m.tools)
    if (t == tool) return true;
  return false;
}

bool capture_enabled(McpBridge& b) {
  auto config = b.capture->current();
  return is_capture_enabled(*config, b.client.session_id, b.client.client);
}

}  // namespace

Result<FilterResult> filter_client_message(McpBridge& b, const BridgeWriters& out, std::string_view line) {
  auto request = read_jsonrpc_request(line);
  if (!request) {
    // A request we cannot read but a server might must not reach it: it is
    // blocked like any other call, and answered when its id can be read.
    auto seen = lenient_scan_requests(line, kBridgePositions);
    if (seen.empty()) {
      if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
      return FilterResult{};
    }
    // Every request of a batch is blocked, and answered when it has an id.
    for (const LenientRequest& r : seen) {
      std::string tool = r.tool.value_or("");
      if (r.id && !r.id->is_null()) {
        if (auto w = out.to_agent(block_reply(*r.id, tool, kUnreadableReason, b.manifest.id)); !w)
          return fail(std::move(w).error());
      }
      if (auto f = out.flush(); !f) return fail(std::move(f).error());
      (void)append_audit_entry(*b.audit, AuditEventType::Firewall, true,
                               identity_details(b, "mcp_tool_denied", r.method.value_or(""), tool, "blocked"));
    }
    return FilterResult{};
  }

  if (request->method != "tools/call") {
    auto tool = request_tool_name(request->params);
    if (auto f = out.flush(); !f) return fail(std::move(f).error());
    (void)append_audit_entry(*b.audit, AuditEventType::SkillExec, false,
                             identity_details(b, "mcp_request", request->method,
                                              tool ? Json(*tool) : Json(), "allowed"));
    if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
    return FilterResult{};
  }

  std::string tool = request_tool_name(request->params).value_or("");
  std::optional<std::string> reason;
  {
    auto policy = b.policy->current();
    reason = check_policy(*policy, tool, b.client.session_id, b.client.client);
  }
  bool listed = listed_in_manifest(b.manifest, tool);

  if (reason || !listed) {
    if (!request->id.is_null()) {
      std::string reply = block_reply(request->id, tool, reason ? *reason : "not in manifest", b.manifest.id);
      if (auto w = out.to_agent(reply); !w) return fail(std::move(w).error());
    }
    if (auto f = out.flush(); !f) return fail(std::move(f).error());
    auto row = append_audit_entry(*b.audit, AuditEventType::Firewall, true,
                                  identity_details(b, "mcp_tool_denied", request->method, tool, "blocked"));
    if (row && capture_enabled(b)) (void)write_capture(row->hash, to_json(capture_payload(request->params), {.sort_keys = true}));
    return FilterResult{};
  }

  PendingCall call;
  call.method = request->method;
  if (!tool.empty()) call.tool = tool;
  if (capture_enabled(b)) call.captured_arguments = capture_payload(request->params);
  if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
  if (request->id.is_null()) return FilterResult{};
  return FilterResult{std::make_pair(request_id_key(request->id), std::move(call))};
}

}  // namespace quor
