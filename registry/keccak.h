#pragma once
// Keccak-f[1600] sponge (SHA-3 family): the SHAKE extendable-output functions
// that ML-DSA needs, with incremental absorb and squeeze, and SHA3-256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quor {

void keccak_f1600(uint64_t state[25]);

// A sponge of the given rate (bytes) whose padding starts with `domain`
// (0x1f for SHAKE, 0x06 for SHA-3). Absorb any number of times, then squeeze
// any number of times; absorbing after the first squeeze is a programming error.
class KeccakSponge {
 public:
  KeccakSponge(size_t rate_bytes, uint8_t domain);

  KeccakSponge& absorb(std::span<const uint8_t> data);
  KeccakSponge& absorb(std::string_view data);
  void squeeze(std::span<uint8_t> out);
  void reset();

 private:
  void finish_absorbing();

  uint64_t state_[25];
  size_t rate_;
  size_t pos_ = 0;  // byte position within the current block
  uint8_t domain_;
  bool squeezing_ = false;
};

class Shake128 : public KeccakSponge {
 public:
  static constexpr size_t kRate = 168;
  Shake128() : KeccakSponge(kRate, 0x1f) {}
};

class Shake256 : public KeccakSponge {
 public:
  static constexpr size_t kRate = 136;
  Shake256() : KeccakSponge(kRate, 0x1f) {}
};

class Sha3_256 : public KeccakSponge {
 public:
  static constexpr size_t kRate = 136;
  Sha3_256() : KeccakSponge(kRate, 0x06) {}
  std::array<uint8_t, 32> finish();
};

std::array<uint8_t, 32> sha3_256(std::span<const uint8_t> data);

}  // namespace quor
