#include <gtest/gtest.h>

#include <vector>

#include "registry/ed25519.h"
#include "registry/tests/signing_test_support.h"

namespace quor {
namespace {

using namespace testing_support;

TEST(Ed25519, VerifiesAndRejects) {
  Ed25519Signer signer(7), other(9);
  Bytes message(32, 0xab);
  Bytes sig = signer.sign(message);
  Bytes other_message = message;
  other_message[31] ^= 1;
  Bytes flipped_r = sig;
  flipped_r[0] ^= 1;
  Bytes flipped_s = sig;
  flipped_s[40] ^= 1;
  const Bytes& key = signer.public_key();

  EXPECT_TRUE(ed25519_verify(key, message, sig));
  EXPECT_FALSE(ed25519_verify(key, other_message, sig));
  EXPECT_FALSE(ed25519_verify(other.public_key(), message, sig));
  EXPECT_FALSE(ed25519_verify(key, message, flipped_r));
  EXPECT_FALSE(ed25519_verify(key, message, flipped_s));
  EXPECT_FALSE(ed25519_verify(key, message, add_group_order_to_s(sig)));  // S not canonical
  EXPECT_FALSE(ed25519_verify(Bytes(key.begin(), key.end() - 1), message, sig));
  EXPECT_FALSE(ed25519_verify(key, message, Bytes(sig.begin(), sig.end() - 1)));
  EXPECT_FALSE(ed25519_verify(encoding_of_y(2), message, sig));  // not a point
}

// With A the neutral element, [S]B - [k]A = B for S = 1 whatever the message:
// the plain form accepts it since small-order keys are not rejected.
TEST(Ed25519, AcceptsSmallOrderKey) {
  Bytes sig = small_order_signature();
  for (uint8_t fill : {uint8_t{0}, uint8_t{1}, uint8_t{0x5a}}) EXPECT_TRUE(ed25519_verify(small_order_key(), Bytes(32, fill), sig));
  sig[32] = 2;
  EXPECT_FALSE(ed25519_verify(small_order_key(), Bytes(32, 0), sig));
}

// The non-canonical encoding p + small: y is 2^255 - 19 + small.
Bytes y_above_p(uint8_t small) {
  Bytes b(32, 0xff);
  b[0] = static_cast<uint8_t>(0xed + small);
  b[31] = 0x7f;
  return b;
}

TEST(Ed25519, KeyDecoding) {
  Ed25519Signer signer(3);
  const struct {
    Bytes key;
    bool decodes;
    const char* what;
  } cases[] = {
      {signer.public_key(), true, "generated key"},
      {base_point_encoding(), true, "base point"},
      {encoding_of_y(1), true, "neutral element"},
      {encoding_of_y(0), true, "y = 0, order 4"},
      {encoding_of_y(3), true, "y = 3"},
      {encoding_of_y(2), false, "y = 2 has no x"},
      {encoding_of_y(7), false, "y = 7 has no x"},
      {encoding_of_y(2, true), false, "sign bit does not help"},
      // Decoding is as lenient as the verifier's own: y is taken modulo p and a
      // sign bit on x = 0 is ignored.
      {encoding_of_y(1, true), true, "neutral element with the sign bit set"},
      {y_above_p(1), true, "y = p + 1"},
      {Bytes(31, 1), false, "31 bytes"},
      {Bytes(33, 1), false, "33 bytes"},
      {Bytes{}, false, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(ed25519_key_decodes(c.key), c.decodes) << c.what;
  // Both lenient forms of the neutral element verify the small-order signature.
  for (const Bytes& key : {encoding_of_y(1, true), y_above_p(1)})
    EXPECT_TRUE(ed25519_verify(key, Bytes(32, 0), small_order_signature()));
}

}  // namespace
}  // namespace quor
