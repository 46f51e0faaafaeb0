/*
 * Implements the Keccak-f[1600] permutation and a byte-oriented sponge over its 25-lane state, on
 * which Sha3_256 and sha3_256 are built. Absorbed bytes are XORed into the first rate_ bytes of
 * the state, and the state is permuted each time that region fills. finish_absorbing adds the
 * domain byte and the final 0x80. Squeezing then reads bytes out, permuting whenever the rate is
 * used up. pos_ is the byte offset in the current block in both phases, and once squeezing_ is
 * set, absorbing is no longer allowed.
 */
#include "registry/keccak.h"

#include <cassert>
#include <cstring>

namespace quor {
namespace {

// One constant per round, XORed into lane 0 at the end of that round.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Callers pass only offsets from 1 to 63, because a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// Lanes are little-endian whatever the host, so bytes go in and out by shifts.
inline void xor_byte(uint64_t* state, size_t i, uint8_t b) {
  // Byte i lives in lane i / 8 at bit 8 * (i % 8), so byte 13 lands in bits 40 to 47 of lane 1.
  state[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}

inline uint8_t get_byte(const uint64_t* state, size_t i) {
  return static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
}

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  // Starting from p[7] leaves p[0] in the lowest byte.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Rounds written out lane by lane: theta, then rho and pi moving lane (x, y)
// to (y, 2x + 3y) rotated by its offset, then chi and iota.
void keccak_f1600(uint64_t a[25]) {
  uint64_t b[25];
  for (uint64_t rc : kRoundConstants) {
    // theta
    const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    // Each column is mixed with its left neighbour and with its right neighbour rotated by one.
    const uint64_t d0 = c4 ^ rotl(c1, 1);
    const uint64_t d1 = c0 ^ rotl(c2, 1);
    const uint64_t d2 = c1 ^ rotl(c3, 1);
    const uint64_t d3 = c2 ^ rotl(c4, 1);
    const uint64_t d4 = c3 ^ rotl(c0, 1);
    // rho and pi
    b[0] = (a[0] ^ d0);
    b[16] = rotl(a[5] ^ d0, 36);
    b[7] = rotl(a[10] ^ d0, 3);
    b[23] = rotl(a[15] ^ d0, 41);
    b[14] = rotl(a[20] ^ d0, 18);
    b[10] = rotl(a[1] ^ d1, 1);
    b[1] = rotl(a[6] ^ d1, 44);
    b[17] = rotl(a[11] ^ d1, 10);
    b[8] = rotl(a[16] ^ d1, 45);
    b[24] = rotl(a[21] ^ d1, 2);
    b[20] = rotl(a[2] ^ d2, 62);
    b[11] = rotl(a[7] ^ d2, 6);
    b[2] = rotl(a[12] ^ d2, 43);
    b[18] = rotl(a[17] ^ d2, 15);
    b[9] = rotl(a[22] ^ d2, 61);
    b[5] = rotl(a[3] ^ d3, 28);
    b[21] = rotl(a[8] ^ d3, 55);
    b[12] = rotl(a[13] ^ d3, 25);
    b[3] = rotl(a[18] ^ d3, 21);
    b[19] = rotl(a[23] ^ d3, 56);
    b[15] = rotl(a[4] ^ d4, 27);
    b[6] = rotl(a[9] ^ d4, 20);
    b[22] = rotl(a[14] ^ d4, 39);
    b[13] = rotl(a[19] ^ d4, 8);
    b[4] = rotl(a[24] ^ d4, 14);
    // chi and iota
    a[0] = b[0] ^ (~b[1] & b[2]);
    // Chi combines each lane with the next two in its row of five, wrapping within the row.
    // Reading only from b keeps any lane from being overwritten before it is used.
    a[1] = b[1] ^ (~b[2] & b[3]);
    a[2] = b[2] ^ (~b[3] & b[4]);
    a[3] = b[3] ^ (~b[4] & b[0]);
    a[4] = b[4] ^ (~b[0] & b[1]);
    a[5] = b[5] ^ (~b[6] & b[7]);
    a[6] = b[6] ^ (~b[7] & b[8]);
    a[7] = b[7] ^ (~b[8] & b[9]);
    a[8] = b[8] ^ (~b[9] & b[5]);
    a[9] = b[9] ^ (~b[5] & b[6]);
    a[10] = b[10] ^ (~b[11] & b[12]);
    a[11] = b[11] ^ (~b[12] & b[13]);
    a[12] = b[12] ^ (~b[13] & b[14]);
    a[13] = b[13] ^ (~b[14] & b[10]);
    a[14] = b[14] ^ (~b[10] & b[11]);
    a[15] = b[15] ^ (~b[16] & b[17]);
    a[16] = b[16] ^ (~b[17] & b[18]);
    a[17] = b[17] ^ (~b[18] & b[19]);
    a[18] = b[18] ^ (~b[19] & b[15]);
    a[19] = b[19] ^ (~b[15] & b[16]);
    a[20] = b[20] ^ (~b[21] & b[22]);
    a[21] = b[21] ^ (~b[22] & b[23]);
    a[22] = b[22] ^ (~b[23] & b[24]);
    a[23] = b[23] ^ (~b[24] & b[20]);
    a[24] = b[24] ^ (~b[20] & b[21]);
    a[0] ^= rc;
  }
}

KeccakSponge::KeccakSponge(size_t rate_bytes, uint8_t domain) : rate_(rate_bytes), domain_(domain) {
  // The rate must be whole lanes and must leave room for capacity inside the 200-byte state.
  assert(rate_bytes > 0 && rate_bytes < 200 && rate_bytes % 8 == 0);
  std::memset(state_, 0, sizeof state_);
}

// Zeroes the state for a new message while keeping rate and domain.
void KeccakSponge::reset() {
  std::memset(state_, 0, sizeof state_);
  pos_ = 0;
  squeezing_ = false;
}

KeccakSponge& KeccakSponge::absorb(std::span<const uint8_t> data) {
  assert(!squeezing_);
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    // Fast path: a whole block that begins at a block boundary is loaded lane by lane.
    if (pos_ == 0 && n >= rate_) {
      for (size_t lane = 0; lane < rate_ / 8; ++lane) state_[lane] ^= load_le64(p + 8 * lane);
      keccak_f1600(state_);
      p += rate_;
      n -= rate_;
      continue;
    }
    size_t take = std::min(n, rate_ - pos_);
    for (size_t i = 0; i < take; ++i) xor_byte(state_, pos_ + i, p[i]);
    pos_ += take;
    p += take;
    n -= take;
    // A full block is permuted at once, so pos_ stays below rate_ between calls and the padding
    // always has room.
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
  return *this;
}

KeccakSponge& KeccakSponge::absorb(std::string_view data) {
  return absorb(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void KeccakSponge::finish_absorbing() {
  // When pos_ is rate_ - 1, the domain byte and 0x80 fall on the same byte and combine by XOR.
  xor_byte(state_, pos_, domain_);
  xor_byte(state_, rate_ - 1, 0x80);
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<uint8_t> out) {
  // The first squeeze pads; later squeezes continue the same output stream.
  if (!squeezing_) finish_absorbing();
  uint8_t* p = out.data();
  size_t n = out.size();
  while (n > 0) {
    // The permutation runs only when more output is needed, so output that fits in the first block
    // costs no extra permutation.
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    if (pos_ % 8 == 0 && n >= 8) {
      uint64_t lane = state_[pos_ / 8];
      for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(lane >> (8 * i));
      pos_ += 8;
      p += 8;
      n -= 8;
    } else {
      *p++ = get_byte(state_, pos_++);
      --n;
    }
  }
}

// A second call would return the next 32 bytes of output, not the same digest; call reset() before
// hashing anew.
std::array<uint8_t, 32> Sha3_256::finish() {
  std::array<uint8_t, 32> digest{};
  squeeze(digest);
  return digest;
}

std::array<uint8_t, 32> sha3_256(std::span<const uint8_t> data) {
  Sha3_256 h;
  h.absorb(data);
  return h.finish();
}

}  // namespace quor
