#include "bridge/filter.h"

#include "gate/agent_line.h"
#include "gate/audit_details.h"
#include "gate/block_reply.h"
#include "gate/gate_checks.h"
#include "gate/request_reader.h"

namespace quor {

namespace {

Status reply_blocked(const McpBridge& b, const LineWriters& out, const Json& id, std::string_view tool,
                     std::string_view reason) {
  return out.to_agent(block_reply(id, block_message(tool, reason, b.manifest.id), BlockReplyForm::JsonRpcResponse));
}

}  // namespace

Result<FilterResult> filter_client_message(McpBridge& b, const LineWriters& out, std::string_view line) {
  AgentLine judged = judge_agent_line(line, kBridgeRequestForm);
  if (judged.kind == AgentLineKind::NotARequest) {
    if (auto w = out.to_server(line); !w) return fail(std::move(w).error());
    return FilterResult{};
  }
  if (judged.kind == AgentLineKind::Unjudgeable) {
    // A request some server reader sees and we cannot read the same way must
    // not reach it: every one is blocked like any other call, and each id
    // answered once.
    std::vector<std::string> answered;
    for (const SeenRequest& r : judged.seen) {
      std::string tool = r.tool.value_or("");
      for (const Json& id : ids_to_answer(r, answered)) {
        if (auto w = reply_blocked(b, out, id, tool, kUnreadableRequest); !w) return fail(std::move(w).error());
      }
      if (auto f = out.flush(); !f) return fail(std::move(f).error());
      (void)append_gate_row(b.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                            blocked_call_details(b.client, b.manifest.id, r.method.value_or(""), tool));
    }
    return FilterResult{};
  }
  std::optional<JsonRpcRequest>& request = judged.request;

  if (request->method != kToolsCall) {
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
