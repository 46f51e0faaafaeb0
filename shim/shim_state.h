#pragma once
// Everything the relay's line handlers work on, made at start-up and owned by
// run_shim for the life of the program.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "gate/pending_calls.h"
#include "shim/audit_log.h"
#include "shim/daemon_client.h"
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

}  // namespace quor
