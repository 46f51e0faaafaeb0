#pragma once
// ML-DSA-65 and ML-DSA-87 signature verification in the form of the 2023
// draft of the standard: μ = SHAKE256(tr ‖ M) with no context prefix, the
// challenge drawn from the first 32 bytes of the commitment hash, and hint
// unpacking without an ordering check on the indices.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quor {

enum class MlDsaParameterSet { MlDsa65, MlDsa87 };

size_t mldsa_public_key_size(MlDsaParameterSet set);
size_t mldsa_signature_size(MlDsaParameterSet set);

// True only for a public key and signature of exactly the set's sizes whose
// signature verifies over `message`.
bool mldsa_verify(MlDsaParameterSet set, std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                  std::span<const uint8_t> signature);

}  // namespace quor
