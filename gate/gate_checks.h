#pragma once
// The decision on a tool call and the capture question, as both programs ask
// them, and the best-effort audit row and capture that follow.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gate/agent_line.h"
#include "gate/pending_calls.h"
#include "types/audit_store.h"
#include "types/capture_config.h"
#include "types/client_detection.h"
#include "types/policy_store.h"

namespace quor {

// An empty list puts no restriction on calls; names compare byte for byte.
bool listed_in_manifest(const std::vector<std::string>& tools, std::string_view tool_text);

// Why the call of `tool` (its params.name, when a string) is blocked, or none
// when it is allowed: no name or one with a control character first, then
// the policy's reason when it blocks (asked for every other call, also when
// the list alone decides), else "not in manifest" when the tool is not listed.
std::optional<std::string> tool_call_block_reason(PolicyStore& policy, const ClientIdentity& identity,
                                                  const std::vector<std::string>& tools,
                                                  const std::optional<std::string>& tool);

// Why a judged line, or a batch element, may not pass: a tools/call by the
// above, a request the gate cannot judge always; none for anything else.
std::optional<std::string> line_block_reason(const AgentLine& judged, PolicyStore& policy,
                                             const ClientIdentity& identity, const std::vector<std::string>& tools);

// Whether the caller's arguments are captured, by the current configuration.
bool capture_enabled(CaptureStore& capture, const ClientIdentity& identity);

// Appends a row when there is a store; the new row's hash, or none when there
// is no store or the append failed (a failure is dropped).
std::optional<std::string> append_gate_row(AuditStore* store, AuditEventType type, AuditSeverity severity,
                                           Json details);

// Stores a call's arguments under its row's hash; a failure is dropped.
void capture_call(std::string_view row_hash, std::string_view payload);

// The row of a remembered call that was answered, then its arguments when
// they were kept; best effort, as above.
void audit_answered_call(AuditStore* store, const ClientIdentity& identity, std::string_view server_id,
                         const PendingCall& call, double latency_ms);

}  // namespace quor
