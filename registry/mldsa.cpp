/*
 * Verifies ML-DSA signatures by recomputing the challenge hash. mldsa_verify checks both sizes,
 * unpacks the hint and the z vector, hashes the public key and message into μ, expands the
 * challenge polynomial and every matrix entry from the public seed, and forms A·z − c·t1·2^13 per
 * row in the transform domain. Each row is rounded with the hint into 4-bit values, and the
 * signature holds only when SHAKE256 of μ and those values equals the leading challenge bytes.
 * Params supplies every size, so each buffer offset follows from the chosen set.
 */
#include "registry/mldsa.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "registry/keccak.h"
#include "registry/mldsa_ntt.h"

namespace quor {
namespace {

constexpr int32_t kGamma1 = 1 << 19;
// 261888, so alpha in use_hint is 523776 and the high parts range over 16 values, which is why
// each w1 coefficient packs into 4 bits.
constexpr int32_t kGamma2 = (kMlDsaQ - 1) / 32;
constexpr int kDroppedBits = 13;
constexpr size_t kSeedBytes = 32;
constexpr size_t kT1PolyBytes = 320;  // 256 coefficients of 10 bits
constexpr size_t kZPolyBytes = 640;   // 256 coefficients of 20 bits
constexpr size_t kW1PolyBytes = 128;  // 256 coefficients of 4 bits
constexpr size_t kChallengeSeedBytes = 32;

// k counts the t1 polynomials in the key and the rows processed; l counts the z polynomials; omega
// is the size of the hint index area; ctilde_bytes is the length of the challenge hash.
struct Params {
  int k;
  int l;
  int tau;
  int32_t beta;
  size_t omega;
  size_t ctilde_bytes;

  size_t public_key_size() const { return kSeedBytes + k * kT1PolyBytes; }
  // ML-DSA-65: 48 + 5·640 + 55 + 6 = 3309 bytes; ML-DSA-87: 64 + 7·640 + 75 + 8 = 4627. Public
  // keys are 32 + 6·320 = 1952 and 32 + 8·320 = 2592.
  size_t signature_size() const { return ctilde_bytes + l * kZPolyBytes + omega + k; }
};

constexpr Params kMlDsa65{6, 5, 49, 196, 55, 48};
constexpr Params kMlDsa87{8, 7, 60, 120, 75, 64};

const Params& params_of(MlDsaParameterSet set) { return set == MlDsaParameterSet::MlDsa65 ? kMlDsa65 : kMlDsa87; }

// Little-endian bit stream of fixed-width values.
// Reads only the bytes the value spans, so the last value of a buffer is safe.
uint32_t read_bits(const uint8_t* bytes, size_t bit_offset, unsigned width) {
  size_t first = bit_offset / 8;
  size_t last = (bit_offset + width - 1) / 8;
  uint64_t window = 0;
  // Builds the window from the highest spanned byte down, so bytes[first] lands in the low bits.
  // For offset 30 and width 10: bytes 3 and 4 are read, the window shifts right by 6 and is masked
  // to 0x3ff.
  for (size_t i = last + 1; i-- > first;) window = (window << 8) | bytes[i];
  return static_cast<uint32_t>((window >> (bit_offset % 8)) & ((1u << width) - 1));
}

MlDsaPoly unpack_t1(const uint8_t* bytes) {
  MlDsaPoly p{};
  for (int i = 0; i < kMlDsaN; ++i) p[i] = static_cast<int32_t>(read_bits(bytes, 10 * i, 10));
  return p;
}

// Signed coefficients in [-γ1 + 1, γ1].
std::array<int32_t, kMlDsaN> unpack_z(const uint8_t* bytes) {
  std::array<int32_t, kMlDsaN> z{};
  // A 20-bit field v maps to γ1 − v, so v = 0 gives 524288 and v = 1048575 gives −524287.
  for (int i = 0; i < kMlDsaN; ++i) z[i] = kGamma1 - static_cast<int32_t>(read_bits(bytes, 20 * i, 20));
  return z;
}

// The hint as the draft unpacks it: cumulative counts must rise and stay within
// ω and unused index bytes must be zero; the order of indices is not checked.
std::optional<std::vector<MlDsaPoly>> unpack_hint(const Params& p, const uint8_t* y) {
  // The hint area is omega index bytes followed by k cumulative end counts; row i owns the index
  // bytes from the previous end up to y[omega + i].
  std::vector<MlDsaPoly> h(p.k, MlDsaPoly{});
  size_t index = 0;
  for (int i = 0; i < p.k; ++i) {
    size_t end = y[p.omega + i];
    if (end < index || end > p.omega) return std::nullopt;
    // Each index is one byte, so it always falls inside the 256 coefficients.
    for (; index < end; ++index) h[i][y[index]] = 1;
  }
  for (; index < p.omega; ++index) {
    if (y[index] != 0) return std::nullopt;
  }
  return h;
}

MlDsaPoly sample_in_ball(const Params& p, std::span<const uint8_t> seed) {
  Shake256 xof;
  xof.absorb(seed);
  std::array<uint8_t, Shake256::kRate> block{};
  xof.squeeze(block);
  uint64_t signs = 0;
  // The first 8 squeezed bytes, read little-endian, supply one sign bit per placed coefficient,
  // lowest bit first.
  for (int i = 7; i >= 0; --i) signs = (signs << 8) | block[i];
  size_t pos = 8;
  MlDsaPoly c{};
  // Places tau nonzero coefficients, from position 256 − tau up to 255; for ML-DSA-65 that is 49
  // of them.
  for (int i = kMlDsaN - p.tau; i < kMlDsaN; ++i) {
    int j;
    do {
      if (pos == block.size()) {
        xof.squeeze(block);
        pos = 0;
      }
      j = block[pos++];
    } while (j > i);
    c[i] = c[j];
    // q − 1 stands for −1 modulo q, keeping coefficients in [0, q) for the NTT.
    c[j] = (signs & 1) ? kMlDsaQ - 1 : 1;
    signs >>= 1;
  }
  return c;
}

// Entry (row, column) of the matrix Â, sampled directly in the transform domain.
MlDsaPoly expand_a_entry(std::span<const uint8_t> rho, int row, int column) {
  Shake128 xof;
  // The column byte is absorbed before the row byte; swapping them would yield a different matrix.
  const uint8_t nonce[2] = {static_cast<uint8_t>(column), static_cast<uint8_t>(row)};
  xof.absorb(rho).absorb(nonce);
  std::array<uint8_t, Shake128::kRate> block{};
  MlDsaPoly a{};
  int filled = 0;
  while (filled < kMlDsaN) {
    xof.squeeze(block);
    for (size_t pos = 0; pos + 3 <= block.size() && filled < kMlDsaN; pos += 3) {
      // Three little-endian bytes with the top bit of the third cleared give a 23-bit candidate;
      // values ≥ q are skipped, so a 168-byte block yields at most 56 coefficients and more blocks
      // are squeezed as needed.
      int32_t v = block[pos] | (block[pos + 1] << 8) | ((block[pos + 2] & 0x7f) << 16);
      if (v < kMlDsaQ) a[filled++] = v;
    }
  }
  return a;
}

int32_t use_hint(bool hint, int32_t r) {
  constexpr int32_t alpha = 2 * kGamma2;
  constexpr int32_t m = (kMlDsaQ - 1) / alpha;
  // r is in [0, q), so r0 is the remainder centred into (−alpha/2, alpha/2].
  int32_t r0 = r % alpha;
  if (r0 > alpha / 2) r0 -= alpha;
  int32_t r1;
  // The top interval would give a high part of 16; it is folded to 0 and r0 lowered by one.
  if (r - r0 == kMlDsaQ - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (r - r0) / alpha;
  }
  if (!hint) return r1;
  // With a hint the high part moves one step toward the side r0 lies on, wrapping within 0..15.
  return r0 > 0 ? (r1 + 1) % m : (r1 - 1 + m) % m;
}

}  // namespace

size_t mldsa_public_key_size(MlDsaParameterSet set) { return params_of(set).public_key_size(); }
size_t mldsa_signature_size(MlDsaParameterSet set) { return params_of(set).signature_size(); }

bool mldsa_verify(MlDsaParameterSet set, std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                  std::span<const uint8_t> signature) {
  const Params& p = params_of(set);
  // Checked before any unpacking, so every later fixed offset stays inside both buffers.
  if (public_key.size() != p.public_key_size() || signature.size() != p.signature_size()) return false;

  auto ctilde = signature.first(p.ctilde_bytes);
  const uint8_t* z_bytes = signature.data() + p.ctilde_bytes;
  auto hint = unpack_hint(p, z_bytes + p.l * kZPolyBytes);
  if (!hint) return false;

  std::vector<MlDsaPoly> z_hat(p.l);
  for (int i = 0; i < p.l; ++i) {
    auto z = unpack_z(z_bytes + i * kZPolyBytes);
    for (int j = 0; j < kMlDsaN; ++j) {
      // Rejects any coefficient with magnitude at least γ1 − β; for ML-DSA-65 that bound is
      // 524092.
      if (z[j] >= kGamma1 - p.beta || z[j] <= -(kGamma1 - p.beta)) return false;
      // Negative values are lifted into [0, q) because the transform expects reduced coefficients.
      z_hat[i][j] = z[j] < 0 ? z[j] + kMlDsaQ : z[j];
    }
    mldsa_ntt(z_hat[i]);
  }

  std::array<uint8_t, 64> tr{};
  // tr is a 64-byte hash of the whole public key, and μ binds the message to it.
  Shake256().absorb(public_key).squeeze(tr);
  std::array<uint8_t, 64> mu{};
  Shake256().absorb(tr).absorb(message).squeeze(mu);

  MlDsaPoly c_hat = sample_in_ball(p, ctilde.first(kChallengeSeedBytes));
  mldsa_ntt(c_hat);

  auto rho = public_key.first(kSeedBytes);
  std::vector<uint8_t> w1_encoded(p.k * kW1PolyBytes);
  for (int row = 0; row < p.k; ++row) {
    MlDsaPoly acc{};
    for (int column = 0; column < p.l; ++column) mldsa_multiply_add(acc, expand_a_entry(rho, row, column), z_hat[column]);

    MlDsaPoly t1 = unpack_t1(public_key.data() + kSeedBytes + row * kT1PolyBytes);
    // t1 holds 10-bit values, so the largest shifted value is 1023·8192 = 8380416 = q − 1 and
    // stays reduced.
    for (int32_t& coefficient : t1) coefficient <<= kDroppedBits;
    mldsa_ntt(t1);
    MlDsaPoly ct1{};
    mldsa_multiply_add(ct1, c_hat, t1);
    // Subtracts c·t1 modulo q while keeping each coefficient in [0, q).
    for (int j = 0; j < kMlDsaN; ++j) acc[j] = acc[j] >= ct1[j] ? acc[j] - ct1[j] : acc[j] - ct1[j] + kMlDsaQ;
    mldsa_inverse_ntt(acc);

    uint8_t* out = w1_encoded.data() + row * kW1PolyBytes;
    for (int j = 0; j < kMlDsaN; j += 2) {
      int32_t lo = use_hint((*hint)[row][j] != 0, acc[j]);
      int32_t hi = use_hint((*hint)[row][j + 1] != 0, acc[j + 1]);
      // Two 4-bit high parts per byte, even index in the low nibble.
      out[j / 2] = static_cast<uint8_t>(lo | (hi << 4));
    }
  }

  std::vector<uint8_t> recomputed(p.ctilde_bytes);
  Shake256().absorb(mu).absorb(w1_encoded).squeeze(recomputed);
  // recomputed has exactly ctilde_bytes, the length of ctilde, so both ranges match in length.
  return std::equal(recomputed.begin(), recomputed.end(), ctilde.begin());
}

}  // namespace quor
