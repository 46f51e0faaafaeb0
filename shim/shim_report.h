#pragma once
// The side effects of an audited request: the report to the daemon, the
// audit row and the capture. None of them ever stops relaying.

#include <optional>
#include <string>
#include <string_view>

#include "shim/shim_state.h"

namespace quor {

// Extends the in-memory trail and, when connected, sends the Audit message
// and waits (bounded) for the daemon's reply.
void report_to_daemon(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                      std::string_view gate, std::string_view verdict, std::optional<double> latency_ms);

// Whether the caller's arguments are captured, by the current configuration.
bool capture_enabled_now(ShimState& state);

// Appends a row when there is an audit store; when that worked and `capture`
// holds bytes, stores them under the new row's hash. Failures are dropped.
void audit_and_capture(ShimState& state, AuditEventType type, AuditSeverity severity, Json details,
                       const std::optional<std::string>& capture);

}  // namespace quor
