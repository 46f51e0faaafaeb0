#pragma once
// Verification of a hybrid detached signature (hybrid_signature.json): Ed25519
// always, plus ML-DSA-65 (Hybrid3) or ML-DSA-87 (Hybrid5), both over the
// SHA-256 digest of the manifest's bytes, under a level and revocation policy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "registry/signature_files.h"

namespace quor {

struct VerifyPolicy {
  std::vector<std::vector<uint8_t>> revoked_classical_keys;
  std::vector<std::vector<uint8_t>> revoked_pq_keys;
  SecurityLevel min_level = SecurityLevel::Classical;
};

class HybridError {
 public:
  enum class Kind {
    ClassicalVerificationFailed,
    PqVerificationFailed,
    HashMismatch,
    KeyExpired,
    KeyRevoked,
    InvalidKeyMaterial,
    UnsupportedLevel,
    MissingPqComponent,
  };

  HybridError() = default;
  explicit HybridError(Kind kind) : kind_(kind) {}
  static HybridError key_expired(UtcTime expiry);
  static HybridError invalid_key_material(std::string detail);
  static HybridError unsupported_level(SecurityLevel signature_level, SecurityLevel min_level);

  Kind kind() const { return kind_; }
  const std::optional<UtcTime>& expiry() const { return expiry_; }
  // The detail of InvalidKeyMaterial and UnsupportedLevel.
  const std::string& detail() const { return detail_; }
  std::string message() const;

 private:
  Kind kind_ = Kind::ClassicalVerificationFailed;
  std::optional<UtcTime> expiry_;
  std::string detail_;
};

// Checks, in order: the level against the policy, key expiry against `clock`
// (a time equal to the expiry passes), revocation of either key, both digests,
// the Ed25519 key and signature, and at Hybrid3/Hybrid5 the ML-DSA signature.
// Logs one INFO event on success.
Result<void, HybridError> verify_hybrid_signature(const VerifyPolicy& policy, std::span<const uint8_t> data,
                                                  const HybridSignature& signature,
                                                  const Clock& clock = SystemClock::instance());
Result<void, HybridError> verify_hybrid_signature(const VerifyPolicy& policy, std::string_view data,
                                                  const HybridSignature& signature,
                                                  const Clock& clock = SystemClock::instance());

}  // namespace quor
