#include "registry/keccak.h"

#include <cassert>
#include <cstring>

namespace quor {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane order of the combined rho and pi steps, walking
// the single cycle of pi from lane 1.
constexpr unsigned kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                               27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// Lanes are little-endian whatever the host, so bytes go in and out by shifts.
inline void xor_byte(uint64_t* state, size_t i, uint8_t b) {
  state[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}

inline uint8_t get_byte(const uint64_t* state, size_t i) {
  return static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
}

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void keccak_f1600(uint64_t a[25]) {
  for (uint64_t rc : kRoundConstants) {
    uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    uint64_t current = a[1];
    for (int i = 0; i < 24; ++i) {
      unsigned j = kPi[i];
      uint64_t next = a[j];
      a[j] = rotl(current, kRho[i]);
      current = next;
    }
    for (int y = 0; y < 25; y += 5) {
      uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

KeccakSponge::KeccakSponge(size_t rate_bytes, uint8_t domain) : rate_(rate_bytes), domain_(domain) {
  assert(rate_bytes > 0 && rate_bytes < 200 && rate_bytes % 8 == 0);
  std::memset(state_, 0, sizeof state_);
}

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
  xor_byte(state_, pos_, domain_);
  xor_byte(state_, rate_ - 1, 0x80);
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<uint8_t> out) {
  if (!squeezing_) finish_absorbing();
  for (uint8_t& b : out) {
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    b = get_byte(state_, pos_++);
  }
}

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
