/*
 * Verifies a hybrid detached signature against a VerifyPolicy and reports failures as HybridError,
 * a kind with an optional expiry or detail text. The steps run cheapest-first: the level gate,
 * expiry, revocation of either key, then the SHA-256 digest and the SHA3-256 digest from OpenSSL,
 * then Ed25519. Only quantum-safe levels go on to ML-DSA, in verify_post_quantum. The anonymous
 * helpers compare raw byte spans exactly.
 */
#include "registry/verify_hybrid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/sha256.h"
#include "registry/ed25519.h"
#include "registry/key_expiry.h"
#include "registry/mldsa.h"

namespace quor {
namespace {

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The size test comes first, so a prefix of a key never matches.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool is_revoked(std::span<const uint8_t> key, const std::vector<std::vector<uint8_t>>& revoked) {
  // A linear scan with exact byte equality; an empty list revokes nothing.
  return std::any_of(revoked.begin(), revoked.end(), [&](const auto& r) { return same_bytes(key, r); });
}

std::optional<std::array<uint8_t, 32>> openssl_sha3_256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> digest{};
  unsigned len = 0;
  // EVP_Digest returns 1 on success, and the length test confirms all 32 bytes were written; any
  // failure gives nullopt, which the caller reports as HashMismatch.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha3_256(), nullptr) != 1 || len != 32)
    return std::nullopt;
  return digest;
}

Result<void, HybridError> verify_post_quantum(const HybridSignature& signature) {
  // A missing signature or key is reported as MissingPqComponent, not as a verification failure.
  if (!signature.pq_sig || !signature.pq_key) return fail(HybridError(HybridError::Kind::MissingPqComponent));
  bool level3 = signature.level == SecurityLevel::Hybrid3;
  // Only Hybrid3 selects ML-DSA-65; every other level reaching here gets ML-DSA-87.
  MlDsaParameterSet set = level3 ? MlDsaParameterSet::MlDsa65 : MlDsaParameterSet::MlDsa87;
  // The public key length must match the parameter set exactly.
  if (signature.pq_key->size() != mldsa_public_key_size(set))
    return fail(HybridError::invalid_key_material(level3 ? "invalid ML-DSA-65 public key" : "invalid ML-DSA-87 public key"));
  if (signature.pq_sig->size() > mldsa_signature_size(set))
    return fail(HybridError::invalid_key_material(level3 ? "invalid ML-DSA-65 signature" : "invalid ML-DSA-87 signature"));
  // Like Ed25519, ML-DSA runs over the stored SHA-256 digest, not over `data`.
  if (!mldsa_verify(set, *signature.pq_key, signature.skill_hash, *signature.pq_sig))
    return fail(HybridError(HybridError::Kind::PqVerificationFailed));
  return {};
}

}  // namespace

HybridError HybridError::key_expired(UtcTime expiry) {
  HybridError e(Kind::KeyExpired);
  e.expiry_ = expiry;
  return e;
}

HybridError HybridError::invalid_key_material(std::string detail) {
  HybridError e(Kind::InvalidKeyMaterial);
  e.detail_ = std::move(detail);
  return e;
}

HybridError HybridError::unsupported_level(SecurityLevel signature_level, SecurityLevel min_level) {
  HybridError e(Kind::UnsupportedLevel);
  // Both levels appear by their short names, so the message says which level was given and which
  // was required.
  e.detail_ = "signature is " + std::string(security_level_short_name(signature_level)) + " but minimum required is " +
              std::string(security_level_short_name(min_level));
  return e;
}

std::string HybridError::message() const {
  switch (kind_) {
    case Kind::ClassicalVerificationFailed: return "classical (Ed25519) signature verification failed";
    case Kind::PqVerificationFailed: return "post-quantum (ML-DSA) signature verification failed";
    case Kind::HashMismatch: return "skill hash mismatch: binary does not match signed hash";
    case Kind::KeyExpired: return "publisher key expired at " + format_expiry_time(expiry_.value_or(UtcTime{}));
    case Kind::KeyRevoked: return "publisher key revoked";
    case Kind::InvalidKeyMaterial: return "invalid key material: " + detail_;
    case Kind::UnsupportedLevel: return "unsupported security level for this operation: " + detail_;
    case Kind::MissingPqComponent: return "hybrid signature missing post-quantum component";
  }
  // Reached only if kind_ holds a value outside the enum.
  return "classical (Ed25519) signature verification failed";
}

Result<void, HybridError> verify_hybrid_signature(const VerifyPolicy& policy, std::span<const uint8_t> data,
                                                  const HybridSignature& signature, const Clock& clock) {
  // This relies on the ordering of SecurityLevel values; a level below the minimum is rejected
  // before any other check.
  if (signature.level < policy.min_level) return fail(HybridError::unsupported_level(signature.level, policy.min_level));
  if (key_has_expired(signature.key_expires, clock)) return fail(HybridError::key_expired(*signature.key_expires));
  // Revocation is tested before hashing, so a revoked key fails whatever the data.
  if (is_revoked(signature.classical_key, policy.revoked_classical_keys))
    return fail(HybridError(HybridError::Kind::KeyRevoked));
  // The post-quantum key is checked only when present; if it is absent at a quantum-safe level,
  // verify_post_quantum reports MissingPqComponent.
  if (signature.pq_key && is_revoked(*signature.pq_key, policy.revoked_pq_keys))
    return fail(HybridError(HybridError::Kind::KeyRevoked));

  Sha256Digest sha2 = sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!same_bytes(sha2, signature.skill_hash)) return fail(HybridError(HybridError::Kind::HashMismatch));
  auto sha3 = openssl_sha3_256(data);
  // Both digests must match; either mismatch, or a SHA3 failure, gives the same HashMismatch.
  if (!sha3 || !same_bytes(*sha3, signature.skill_hash_sha3)) return fail(HybridError(HybridError::Kind::HashMismatch));

  // The length is checked before decoding, so a wrong-sized key gets its own detail text.
  if (signature.classical_key.size() != kEd25519PublicKeySize)
    return fail(HybridError::invalid_key_material("Ed25519 key must be 32 bytes"));
  if (!ed25519_key_decodes(signature.classical_key))
    return fail(HybridError::invalid_key_material("invalid Ed25519 public key"));
  if (signature.classical_sig.size() != kEd25519SignatureSize)
    return fail(HybridError::invalid_key_material("Ed25519 signature must be 64 bytes"));
  if (!ed25519_verify(signature.classical_key, signature.skill_hash, signature.classical_sig))
    return fail(HybridError(HybridError::Kind::ClassicalVerificationFailed));

  // At the classical level, verification ends after Ed25519.
  if (is_quantum_safe(signature.level)) {
    auto pq = verify_post_quantum(signature);
    // The post-quantum error is returned unchanged.
    if (!pq) return pq;
  }

  // The success event records the level, whether it is quantum-safe, and the publisher.
  log_event(LogLevel::Info, "quor_pqc::hybrid", "hybrid signature verified",
            {{"level", security_level_label(signature.level)},
             {"quantum_safe", is_quantum_safe(signature.level)},
             {"publisher", signature.publisher}});
  return {};
}

Result<void, HybridError> verify_hybrid_signature(const VerifyPolicy& policy, std::string_view data,
                                                  const HybridSignature& signature, const Clock& clock) {
  // The characters are viewed as bytes without copying, and the same checks run.
  return verify_hybrid_signature(
      policy, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), signature, clock);
}

}  // namespace quor
