/*
 * Implements the forward and inverse NTT and pointwise multiply-add over Z_q[X]/(X^256 + 1). The
 * twiddle table is built at compile time as powers of 1753 placed at bit-reversed indices; the
 * forward transform walks it upward from index 1 and the inverse walks it downward with negated
 * values, then scales by 256⁻¹. All helpers assume inputs already in [0, q) and keep outputs
 * there.
 */
#include "registry/mldsa_ntt.h"

namespace quor {
namespace {

constexpr int32_t kZeta = 1753;
constexpr int32_t kInverseN = 8347681;  // 256^-1 mod q

constexpr uint32_t bit_reverse8(uint32_t k) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1u) << (7 - i);
  return r;
}

constexpr std::array<int32_t, 256> make_zetas() {
  std::array<int32_t, 256> powers{};
  int64_t p = 1;
  for (int i = 0; i < 256; ++i) {
    powers[i] = static_cast<int32_t>(p);
    p = p * kZeta % kMlDsaQ;
  }
  std::array<int32_t, 256> zetas{};
  // Entry k holds 1753 raised to the bit reversal of k, so each butterfly layer reads consecutive
  // entries.
  for (uint32_t k = 0; k < 256; ++k) zetas[k] = powers[bit_reverse8(k)];
  return zetas;
}

constexpr std::array<int32_t, 256> kZetas = make_zetas();

inline int32_t add_mod(int32_t a, int32_t b) {
  int32_t s = a + b;
  // Inputs below q keep the sum below 2q = 16760834, well inside int32, so one subtraction reduces
  // it.
  return s >= kMlDsaQ ? s - kMlDsaQ : s;
}

inline int32_t sub_mod(int32_t a, int32_t b) {
  int32_t s = a - b;
  return s < 0 ? s + kMlDsaQ : s;
}

}  // namespace

void mldsa_ntt(MlDsaPoly& w) {
  int k = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kMlDsaN; start += 2 * len) {
      // Pre-increment skips entry 0; the 128 + 64 + … + 1 = 255 butterfly groups use entries 1 to
      // 255 in order.
      int32_t zeta = kZetas[++k];
      for (int j = start; j < start + len; ++j) {
        int32_t t = mldsa_mul_mod(zeta, w[j + len]);
        w[j + len] = sub_mod(w[j], t);
        w[j] = add_mod(w[j], t);
      }
    }
  }
}

void mldsa_inverse_ntt(MlDsaPoly& w) {
  int k = 256;
  for (int len = 1; len < kMlDsaN; len *= 2) {
    for (int start = 0; start < kMlDsaN; start += 2 * len) {
      // Walks the forward table backwards from 255, using q − zeta as the negated twiddle of each
      // group.
      int32_t zeta = kMlDsaQ - kZetas[--k];
      for (int j = start; j < start + len; ++j) {
        int32_t t = w[j];
        w[j] = add_mod(t, w[j + len]);
        w[j + len] = mldsa_mul_mod(zeta, sub_mod(t, w[j + len]));
      }
    }
  }
  // Each layer doubles the values, so the final scaling by 256⁻¹ restores the original polynomial.
  for (int32_t& c : w) c = mldsa_mul_mod(c, kInverseN);
}

void mldsa_multiply_add(MlDsaPoly& acc, const MlDsaPoly& a, const MlDsaPoly& b) {
  for (int i = 0; i < kMlDsaN; ++i) acc[i] = add_mod(acc[i], mldsa_mul_mod(a[i], b[i]));
}

}  // namespace quor
