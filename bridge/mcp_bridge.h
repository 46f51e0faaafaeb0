#pragma once
// The one bridged server: its process, the verified manifest the filter checks
// calls against, and the stores every decision and audit row use.

#include <memory>
#include <optional>
#include <string>

#include "base/process.h"
#include "registry/manifest.h"
#include "registry/signature_files.h"
#include "types/audit_store.h"
#include "types/capture_config.h"
#include "types/client_detection.h"
#include "types/policy_store.h"

namespace quor {

// What the signature was verified with at start; a reload must keep these keys
// and at least this level.
struct VerifiedSigner {
  bool hybrid = false;
  SecurityLevel level = SecurityLevel::Classical;
  std::vector<uint8_t> classical_key;
  std::optional<std::vector<uint8_t>> pq_key;
  std::string spiffe_id;
};

struct McpBridge {
  ChildProcess child;
  std::string mcp_id;
  std::string server_dir;
  // The bridge relays on one thread, so the manifest needs no lock of its own.
  McpManifest manifest;
  VerifiedSigner signer;
  std::unique_ptr<PolicyStore> policy;
  ClientIdentity client;
  std::unique_ptr<CaptureStore> capture;
  std::shared_ptr<AuditStore> audit;
};

}  // namespace quor
