#pragma once
// Verification of a classical detached signature (signature.json): the
// publisher signs the SHA-256 digest of the manifest's bytes with Ed25519.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "registry/signature_files.h"

namespace quor {

class SigningError {
 public:
  enum class Kind { VerificationFailed, KeyExpired, KeyRevoked, NotInCrl, Other };

  SigningError() = default;
  static SigningError verification_failed() { return SigningError(Kind::VerificationFailed); }
  static SigningError key_expired(UtcTime expiry);
  static SigningError key_revoked(std::string reason);
  static SigningError not_in_crl() { return SigningError(Kind::NotInCrl); }
  static SigningError other(Error wrapped);

  Kind kind() const { return kind_; }
  // Set for KeyExpired only.
  const std::optional<UtcTime>& expiry() const { return expiry_; }
  // "signature verification failed", "publisher key expired at ...", ...
  std::string message() const;
  // The message followed by each cause of a wrapped error after ": ".
  std::string message_with_causes() const;

 private:
  explicit SigningError(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::VerificationFailed;
  std::optional<UtcTime> expiry_;
  std::string reason_;
  Error wrapped_;
};

// Checks, in order: key expiry against `clock` (a time equal to the expiry
// passes), the digest of `data`, the key and signature form, and the Ed25519
// signature over the 32 digest bytes. Logs one INFO event on success.
Result<void, SigningError> verify_skill_signature(std::span<const uint8_t> data, const SkillSignature& signature,
                                                  const Clock& clock = SystemClock::instance());
Result<void, SigningError> verify_skill_signature(std::string_view data, const SkillSignature& signature,
                                                  const Clock& clock = SystemClock::instance());

}  // namespace quor
