#include "bridge/filter.h"

#include "base/log.h"
#include "bridge/launch.h"
#include "gate/agent_line.h"
#include "gate/audit_details.h"
#include "gate/block_reply.h"
#include "gate/gate_checks.h"
#include "gate/request_reader.h"

namespace quor {

namespace {

constexpr BlockReplyForm kForm = BlockReplyForm::JsonRpcResponse;

// Every held-back thing is logged; the blocked call's message is the
// shim's, for one way of reading both logs.
constexpr std::string_view kCallBlocked = "tool call BLOCKED by manifest whitelist";

Status write_all(const LineWriters& out, const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (Status w = out.to_agent(l); !w) return w;
  return out.flush();
}

// An answer of the agent held back leaves the server's request answered.
Status answer_server(const McpBridge& b, std::string_view text, const LineWriters& out) {
  std::optional<std::string> reply = held_answer_reply(text, b.manifest.id, kForm);
  return reply ? out.to_server(*reply) : Status();
}

// A blocked call's log and row, then its arguments when capture is on.
void record_block(McpBridge& b, std::string_view method, std::string_view tool, const JsonRpcRequest* request) {
  log_event(LogLevel::Warn, kProxyLogTarget, kCallBlocked, {{"mcp", b.manifest.id}, {"tool", tool}});
  auto row = append_gate_row(b.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                             blocked_call_details(b.client, b.manifest.id, method, tool));
  if (row && request != nullptr && capture_enabled(*b.capture, b.client)) capture_call(*row, capture_payload(*request));
}

void record_refusal(McpBridge& b, std::string_view log_message, std::string_view key, std::string_view value,
                    std::string_view method, std::string_view tool, std::string_view reason) {
  log_event(LogLevel::Warn, kProxyLogTarget, log_message, {{"mcp", b.manifest.id}, {key, value}});
  (void)append_gate_row(b.audit.get(), AuditEventType::Firewall, AuditSeverity::Warn,
                        refused_details(b.client, b.manifest.id, method, tool, reason));
}

// The answers to the requests some reader sees in an unjudgeable line (or
// element), each id once.
void unjudgeable_replies(const McpBridge& b, const AgentLine& judged, std::vector<std::string>& answered,
                         std::vector<std::string>& replies) {
  for (const SeenRequest& r : judged.seen) {
    std::string message = block_message(r.tool.value_or(""), kUnreadableRequest, b.manifest.id);
    for (const Json& id : ids_to_answer(r, answered)) replies.push_back(error_reply(id, kBlockedCode, message, kForm));
  }
}

void record_unjudgeable(McpBridge& b, const AgentLine& judged) {
  for (const SeenRequest& r : judged.seen) record_block(b, r.method.value_or(""), r.tool.value_or(""), nullptr);
}

// What an allowed request leaves before it goes to the server: a request row,
// or, for a call with an id, what the loop remembers until its answer comes.
void pass_request(McpBridge& b, const JsonRpcRequest& request, FilterResult& result) {
  if (request.method != kToolsCall) {
    (void)append_gate_row(b.audit.get(), AuditEventType::SkillExec, AuditSeverity::Info,
                          request_details(b.client, b.manifest.id, request.method, request.tool));
    return;
  }
  if (!request.id) return;
  PendingCall call;
  call.method = request.method;
  if (request.tool && !request.tool->empty()) call.tool = request.tool;
  if (capture_enabled(*b.capture, b.client)) call.captured_arguments = capture_payload(request);
  result.emplace_back(request_id_key(*request.id), std::move(call));
}

// A batch passes whole when each element may pass; otherwise nothing of it
// reaches the server, and each request with an id is told why, in one array.
Result<FilterResult> filter_batch(McpBridge& b, const LineWriters& out, const AgentLine& batch, std::string_view line) {
  std::vector<std::optional<std::string>> reasons;
  bool blocked = false;
  for (const AgentLine& e : batch.elements) {
    reasons.push_back(line_block_reason(e, *b.policy, b.client, b.manifest.tools));
    blocked |= reasons.back().has_value();
  }
  FilterResult result;
  if (!blocked) {
    if (auto f = out.flush(); !f) return fail(std::move(f).error());
    for (const AgentLine& e : batch.elements)
      if (e.kind == AgentLineKind::Request) pass_request(b, *e.request, result);
    if (auto w = out.to_server(batch.forwarded(line)); !w) return fail(std::move(w).error());
    return result;
  }
  std::vector<std::string> replies, answered;
  for (size_t i = 0; i < batch.elements.size(); ++i) {
    const AgentLine& e = batch.elements[i];
    if (e.kind == AgentLineKind::Unjudgeable) {
      unjudgeable_replies(b, e, answered, replies);
    } else if (e.request && e.request->id) {
      std::string message = reasons[i] ? block_message(e.request->tool.value_or(""), *reasons[i], b.manifest.id)
                                       : held_with_batch_message(b.manifest.id);
      replies.push_back(error_reply(*e.request->id, kBlockedCode, message, kForm));
    }
  }
  if (!replies.empty()) {
    if (auto w = write_all(out, {batch_reply(replies)}); !w) return fail(std::move(w).error());
  } else if (auto f = out.flush(); !f) {
    return fail(std::move(f).error());
  }
  for (size_t i = 0; i < batch.elements.size(); ++i) {
    const AgentLine& e = batch.elements[i];
    if (e.kind == AgentLineKind::Unjudgeable) {
      record_unjudgeable(b, e);
    } else if (reasons[i]) {
      record_block(b, e.request->method, e.request->tool.value_or(""), &*e.request);
    } else {
      std::string method = e.request ? e.request->method : std::string();
      std::string tool = e.request && method == kToolsCall ? e.request->tool.value_or("") : std::string();
      record_refusal(b, kHeldWithItsBatch, "method", method, method, tool, kHeldWithBatchReason);
    }
    if (auto w = answer_server(b, e.text, out); !w) return fail(std::move(w).error());
  }
  return FilterResult{};
}

}  // namespace

Result<FilterResult> filter_client_message(McpBridge& b, const LineWriters& out, std::string_view line) {
  AgentLine judged = judge_agent_line(line, kBridgeRequestForm);
  switch (judged.kind) {
    case AgentLineKind::NotARequest:
      if (auto w = out.to_server(judged.forwarded(line)); !w) return fail(std::move(w).error());
      return FilterResult{};
    case AgentLineKind::Unreadable: {
      // Answered as a JSON-RPC server answers what it cannot parse.
      std::string reply =
          error_reply(judged.id.value_or(Json()), kParseErrorCode, refused_line_message(b.manifest.id), kForm) + "\n";
      if (auto w = write_all(out, {reply}); !w) return fail(std::move(w).error());
      record_refusal(b, kLineRefused, "error", judged.error, "", "", unreadable_line_reason(judged.error));
      if (auto w = answer_server(b, judged.text, out); !w) return fail(std::move(w).error());
      return FilterResult{};
    }
    case AgentLineKind::Unjudgeable: {
      // A request some server reader sees and we cannot read the same way
      // must not reach it: every one is blocked like any other call.
      std::vector<std::string> replies, answered;
      unjudgeable_replies(b, judged, answered, replies);
      for (std::string& r : replies) r += '\n';
      if (auto w = write_all(out, replies); !w) return fail(std::move(w).error());
      record_unjudgeable(b, judged);
      if (auto w = answer_server(b, judged.text, out); !w) return fail(std::move(w).error());
      return FilterResult{};
    }
    case AgentLineKind::Batch: return filter_batch(b, out, judged, line);
    case AgentLineKind::Request: break;
  }
  const JsonRpcRequest& request = *judged.request;
  if (request.method == kToolsCall) {
    if (auto reason = tool_call_block_reason(*b.policy, b.client, b.manifest.tools, request.tool)) {
      std::string tool = request.tool.value_or("");
      if (request.id) {
        std::string reply = block_reply(*request.id, block_message(tool, *reason, b.manifest.id), kForm);
        if (auto w = out.to_agent(reply); !w) return fail(std::move(w).error());
      }
      if (auto f = out.flush(); !f) return fail(std::move(f).error());
      record_block(b, request.method, tool, &request);
      return FilterResult{};
    }
  } else if (auto f = out.flush(); !f) {
    return fail(std::move(f).error());
  }
  FilterResult result;
  pass_request(b, request, result);
  if (auto w = out.to_server(judged.forwarded(line)); !w) return fail(std::move(w).error());
  return result;
}

}  // namespace quor
