#pragma once
// Arithmetic in Z_q[X]/(X^256 + 1) for ML-DSA, q = 8380417: coefficients are
// kept reduced in [0, q) and products go through 64 bits.

#include <array>
#include <cstdint>

namespace quor {

inline constexpr int32_t kMlDsaQ = 8380417;
inline constexpr int kMlDsaN = 256;

using MlDsaPoly = std::array<int32_t, kMlDsaN>;

inline int32_t mldsa_mul_mod(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) * b % kMlDsaQ);
}

// Forward and inverse number-theoretic transform with the 512th root of
// unity 1753 in bit-reversed order; inverse(forward(p)) == p.
void mldsa_ntt(MlDsaPoly& w);
void mldsa_inverse_ntt(MlDsaPoly& w);

// Coefficient-wise product in the transform domain, added to `acc`.
void mldsa_multiply_add(MlDsaPoly& acc, const MlDsaPoly& a, const MlDsaPoly& b);

}  // namespace quor
