#pragma once
// The detached signature records stored beside a server's manifest:
// signature.json (classical Ed25519) and hybrid_signature.json (Ed25519 plus
// ML-DSA at the higher levels), and their readers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace quor {

// Ordered: comparisons follow the declaration order.
enum class SecurityLevel : uint8_t { Classical = 0, Hybrid3 = 1, Hybrid5 = 2 };

// "classical", "hybrid3", "hybrid5": the name stored in the file.
std::string_view security_level_json_name(SecurityLevel level);
// "Classical", "Hybrid3", "Hybrid5": used in messages.
std::string_view security_level_short_name(SecurityLevel level);
// "Classical (Ed25519)", "Hybrid Level 3 (Ed25519 + ML-DSA-65)", ...: shown in log events.
std::string_view security_level_label(SecurityLevel level);
// True for the levels that carry an ML-DSA signature.
bool is_quantum_safe(SecurityLevel level);

// signature.json
struct SkillSignature {
  std::array<uint8_t, 32> skill_hash{};     // SHA-256 of the manifest's bytes
  std::vector<uint8_t> signature;           // Ed25519 signature of skill_hash; length checked by the verifier
  std::vector<uint8_t> publisher_key;       // Ed25519 public key; length checked by the verifier
  UtcTime signed_at;
  std::optional<UtcTime> key_expires;  // none: the key never expires

  friend bool operator==(const SkillSignature&, const SkillSignature&) = default;
};

// hybrid_signature.json
struct HybridSignature {
  SecurityLevel level = SecurityLevel::Classical;
  std::array<uint8_t, 32> skill_hash{};       // SHA-256 of the manifest's bytes
  std::array<uint8_t, 32> skill_hash_sha3{};  // SHA3-256 of the same bytes
  std::vector<uint8_t> classical_sig;         // Ed25519 signature of skill_hash
  std::vector<uint8_t> classical_key;         // Ed25519 public key
  std::optional<std::vector<uint8_t>> pq_sig;  // ML-DSA signature of skill_hash
  std::optional<std::vector<uint8_t>> pq_key;  // ML-DSA public key
  UtcTime signed_at;
  std::optional<UtcTime> key_expires;
  std::string publisher;

  friend bool operator==(const HybridSignature&, const HybridSignature&) = default;
};

// Read the whole text of the file; the error is the reader's one-line message.
Result<SkillSignature, std::string> parse_skill_signature(std::string_view text);
Result<HybridSignature, std::string> parse_hybrid_signature(std::string_view text);

}  // namespace quor
