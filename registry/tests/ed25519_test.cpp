#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "registry/ed25519.h"

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

struct KeyPair {
  Bytes public_key;
  EVP_PKEY* pkey;
};

KeyPair key_from_seed(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  Bytes pub(32);
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len);
  return {pub, pkey};
}

Bytes sign(EVP_PKEY* pkey, const Bytes& message) {
  Bytes sig(64);
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}

// Little-endian 256-bit addition of the group order to S.
Bytes add_group_order_to_s(Bytes sig) {
  static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

Bytes encoding_of_y(uint8_t y, bool sign_bit = false) {
  Bytes b(32, 0);
  b[0] = y;
  if (sign_bit) b[31] = 0x80;
  return b;
}

// y = 4/5, the base point's encoding.
const Bytes kBasePoint = [] {
  Bytes b(32, 0x66);
  b[0] = 0x58;
  return b;
}();

TEST(Ed25519, VerifiesAndRejects) {
  KeyPair kp = key_from_seed(7);
  KeyPair other = key_from_seed(9);
  Bytes message(32, 0xab);
  Bytes sig = sign(kp.pkey, message);
  Bytes other_message = message;
  other_message[31] ^= 1;
  Bytes flipped_r = sig;
  flipped_r[0] ^= 1;
  Bytes flipped_s = sig;
  flipped_s[40] ^= 1;

  EXPECT_TRUE(ed25519_verify(kp.public_key, message, sig));
  EXPECT_FALSE(ed25519_verify(kp.public_key, other_message, sig));
  EXPECT_FALSE(ed25519_verify(other.public_key, message, sig));
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, flipped_r));
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, flipped_s));
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, add_group_order_to_s(sig)));  // S not canonical
  EXPECT_FALSE(ed25519_verify(Bytes(kp.public_key.begin(), kp.public_key.end() - 1), message, sig));
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, Bytes(sig.begin(), sig.end() - 1)));
  EXPECT_FALSE(ed25519_verify(encoding_of_y(2), message, sig));  // not a point
  EVP_PKEY_free(kp.pkey);
  EVP_PKEY_free(other.pkey);
}

// With A the neutral element, [S]B - [k]A = B for S = 1 whatever the message:
// the plain form accepts it since small-order keys are not rejected.
TEST(Ed25519, AcceptsSmallOrderKey) {
  Bytes identity = encoding_of_y(1);
  Bytes sig = kBasePoint;
  Bytes s(32, 0);
  s[0] = 1;
  sig.insert(sig.end(), s.begin(), s.end());
  for (uint8_t fill : {0, 1, 0x5a}) EXPECT_TRUE(ed25519_verify(identity, Bytes(32, fill), sig));
  sig[32] = 2;
  EXPECT_FALSE(ed25519_verify(identity, Bytes(32, 0), sig));
}

TEST(Ed25519, KeyDecoding) {
  KeyPair kp = key_from_seed(3);
  const struct {
    Bytes key;
    bool decodes;
    const char* what;
  } cases[] = {
      {kp.public_key, true, "generated key"},
      {kBasePoint, true, "base point"},
      {encoding_of_y(1), true, "neutral element"},
      {encoding_of_y(0), true, "y = 0, order 4"},
      {encoding_of_y(3), true, "y = 3"},
      {encoding_of_y(2), false, "y = 2 has no x"},
      {encoding_of_y(7), false, "y = 7 has no x"},
      {encoding_of_y(2, true), false, "sign bit does not help"},
      {Bytes(31, 1), false, "31 bytes"},
      {Bytes(33, 1), false, "33 bytes"},
      {Bytes{}, false, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(ed25519_key_decodes(c.key), c.decodes) << c.what;
  EVP_PKEY_free(kp.pkey);
}

}  // namespace
}  // namespace quor
