#include "bridge/filter.h"

#include "base/lenient_scan.h"
#include "gate/audit_details.h"
#include "gate/block_reply.h"
#include "gate/gate_checks.h"
#include "gate/request_reader.h"

namespace quor {

namespace {

// The bridge's array form: jsonrpc, id, method, params.
constexpr PositionalForm kBridgePositions{.id = 1, .method = 2, .params = 3};

Status reply_blocked(const McpBridge& b, const LineWriters& out, const Json& id, std::string_view tool,
                     std::string_view reason) {
  return out.to_agent(block_reply(id, block_message(tool, reason, b.manifest.id), BlockReplyForm::JsonRpcResponse));
}

}  // namespace

Result<FilterResult> filter_client_message(McpBridge& b, const LineWriters& out, std::string_view line) {
  auto request = read_request(line, kBridgeRequestForm);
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
        if (auto w = reply_blocked(b, out, *r.id, tool, kUnreadableRequest); !w) return fail(std::move(w).error());
      }
      if (auto f = out.flush(); !f) return fail(std::move(f).error());
      (void)append_gate_row(b.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                            blocked_call_details(b.client, b.manifest.id, r.method.value_or(""), tool));
    }
    return FilterResult{};
  }

  if (request->method != "tools/call") {
    if (auto f = out.flush(); !f) return fail(std::move(f).error());
    (void)append_gate_row(b.audit.get(), AuditEventType::SkillExec, AuditSeverity::Info,
                          request_details(b.client, b.manifest.id, request->method, request->tool));
    if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
    return FilterResult{};
  }

  std::string tool = request->tool.value_or("");
  if (auto reason = tool_call_block_reason(*b.policy, b.client, b.manifest.tools, tool)) {
    if (request->id) {
      if (auto w = reply_blocked(b, out, *request->id, tool, *reason); !w) return fail(std::move(w).error());
    }
    if (auto f = out.flush(); !f) return fail(std::move(f).error());
    auto row = append_gate_row(b.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                               blocked_call_details(b.client, b.manifest.id, request->method, tool));
    if (row && capture_enabled(*b.capture, b.client)) capture_call(*row, capture_payload(*request));
    return FilterResult{};
  }

  PendingCall call;
  call.method = request->method;
  if (!tool.empty()) call.tool = tool;
  if (capture_enabled(*b.capture, b.client)) call.captured_arguments = capture_payload(*request);
  if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
  if (!request->id) return FilterResult{};
  return FilterResult{std::make_pair(request_id_key(*request->id), std::move(call))};
}

}  // namespace quor
