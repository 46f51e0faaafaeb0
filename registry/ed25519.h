#pragma once
// Ed25519 verification in its plain form: S must be below the group order,
// [S]B - [k]A is compared with R on its 32-byte encoding, and small-order keys
// or R are not rejected.

#include <cstdint>
#include <span>

namespace quor {

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// True when `key` is 32 bytes whose y coordinate (taken modulo p) belongs to a
// point of the curve, i.e. the compressed encoding decompresses.
bool ed25519_key_decodes(std::span<const uint8_t> key);

// False for keys or signatures of the wrong size as well as for bad signatures.
bool ed25519_verify(std::span<const uint8_t> key, std::span<const uint8_t> message, std::span<const uint8_t> signature);

}  // namespace quor
