#pragma once
// Everything the relay's line handlers work on, made at start-up and owned by
// run_shim for the life of the program.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shim/audit_log.h"
#include "shim/daemon_client.h"
#include "shim/pending_calls.h"
#include "types/audit_store.h"
#include "types/capture_config.h"
#include "types/client_detection.h"
#include "types/policy_store.h"

namespace quor {

struct ShimState {
  explicit ShimState(std::string id) : server_id(id), audit_log(std::move(id)) {}

  std::string server_id;
  ClientIdentity identity;
  PolicyStore* policy = nullptr;     // required
  CaptureStore* capture = nullptr;   // none: nothing is captured
  std::vector<std::string> whitelist;
  std::shared_ptr<AuditStore> audit;  // none: no rows and no captures
  DaemonClient* daemon = nullptr;     // none: standalone
  AuditLog audit_log;
  PendingCalls pending;
  // Monotonic milliseconds, for latencies.
  std::function<double()> clock_ms;
};

// Where a handled line goes. Each write is whole and flushed; a failure ends
// the relay.
struct ShimWriters {
  std::function<Status(std::string_view)> to_agent;
  std::function<Status(std::string_view)> to_server;
  // Pushes out lines the writers still hold; called before a daemon exchange,
  // an audit append or a capture, which may take a while. Optional.
  std::function<Status()> flush;
};

// Decides, reports, audits, captures, and answers or forwards one agent line.
Status handle_agent_line(ShimState& state, std::string_view line, const ShimWriters& out);

// Matches a response to a remembered call, reports, audits and captures it,
// then forwards the line to the agent unchanged.
Status handle_server_line(ShimState& state, std::string_view line, const ShimWriters& out);

}  // namespace quor
