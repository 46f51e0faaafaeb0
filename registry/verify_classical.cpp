/*
 * Checks a classical detached signature and reports failures as SigningError, a kind plus one
 * kind-specific field filled only by its factory. Expiry is tested first. After that, a digest
 * mismatch, a bad key, a wrong signature length or a failed Ed25519 check all give the same
 * VerificationFailed, so the caller cannot tell these steps apart.
 */
#include "registry/verify_classical.h"

#include <algorithm>

#include "base/log.h"
#include "base/sha256.h"
#include "registry/ed25519.h"
#include "registry/key_expiry.h"

namespace quor {

SigningError SigningError::key_expired(UtcTime expiry) {
  SigningError e(Kind::KeyExpired);
  e.expiry_ = expiry;
  return e;
}

SigningError SigningError::key_revoked(std::string reason) {
  SigningError e(Kind::KeyRevoked);
  e.reason_ = std::move(reason);
  return e;
}

SigningError SigningError::other(Error wrapped) {
  SigningError e(Kind::Other);
  e.wrapped_ = std::move(wrapped);
  return e;
}

std::string SigningError::message() const {
  switch (kind_) {
    case Kind::VerificationFailed: return "signature verification failed";
    // expiry_ is set only by key_expired; value_or keeps the call defined otherwise.
    case Kind::KeyExpired: return "publisher key expired at " + format_expiry_time(expiry_.value_or(UtcTime{}));
    case Kind::KeyRevoked: return "publisher key revoked: " + reason_;
    case Kind::NotInCrl: return "skill not found in CRL";
    case Kind::Other: return "signing error: " + wrapped_.message();
  }
  // Reached only if kind_ holds a value outside the enum.
  return "signature verification failed";
}

std::string SigningError::message_with_causes() const {
  std::string text = message();
  if (kind_ == Kind::Other) {
    // A wrapped message M with causes a and b gives "signing error: M: a: b".
    for (const std::string& cause : wrapped_.causes()) text += ": " + cause;
  }
  return text;
}

Result<void, SigningError> verify_skill_signature(std::span<const uint8_t> data, const SkillSignature& signature,
                                                  const Clock& clock) {
  // Expiry is checked before any hashing, so an expired key is reported even when the data or
  // signature is also wrong.
  if (key_has_expired(signature.key_expires, clock)) return fail(SigningError::key_expired(*signature.key_expires));

  Sha256Digest digest = sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  // This ties `data` to the stored hash; the signature itself covers only skill_hash.
  if (!std::equal(digest.begin(), digest.end(), signature.skill_hash.begin()))
    return fail(SigningError::verification_failed());

  if (!ed25519_key_decodes(signature.publisher_key)) return fail(SigningError::verification_failed());
  if (signature.signature.size() != kEd25519SignatureSize) return fail(SigningError::verification_failed());
  // Ed25519 runs over the stored 32 digest bytes, which equal the fresh digest after the check
  // above.
  if (!ed25519_verify(signature.publisher_key, signature.skill_hash, signature.signature))
    return fail(SigningError::verification_failed());

  log_event(LogLevel::Info, "quor_signing", "skill signature verified successfully");
  return {};
}

Result<void, SigningError> verify_skill_signature(std::string_view data, const SkillSignature& signature,
                                                  const Clock& clock) {
  // The characters are viewed as bytes without copying, and the same checks run.
  return verify_skill_signature(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                                signature, clock);
}

}  // namespace quor
