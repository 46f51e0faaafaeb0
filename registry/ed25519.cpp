/*
 * Checks Ed25519 public keys and signatures with OpenSSL. Key decoding is tested by hand with
 * big-number arithmetic on the curve equation, while verification goes through the EVP interface.
 * Every OpenSSL object is held by a unique_ptr with its matching free function, so it is released
 * on each early return.
 */
#include "registry/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace quor {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// d = -121665/121666 mod p
constexpr const char* kCurveD = "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";

}  // namespace

bool ed25519_key_decodes(std::span<const uint8_t> key) {
  if (key.size() != kEd25519PublicKeySize) return false;
  // x^2 = (y^2 - 1) / (d y^2 + 1) has a solution exactly when (y^2 - 1)(d y^2 + 1)
  // is zero or a quadratic residue; the denominator never vanishes.
  std::array<uint8_t, 32> y_le{};
  std::copy(key.begin(), key.end(), y_le.begin());
  // The top bit carries the sign of x and is not part of y.
  y_le[31] &= 0x7f;
  BnCtx ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), nullptr));
  Bn y2(BN_new()), u(BN_new()), v(BN_new()), uv(BN_new());
  BIGNUM* d_raw = d.get();
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !uv) return false;
  // This builds p = 2^255 - 19. BN_hex2bn takes a BIGNUM**, and when it is given an existing one
  // it fills that one in place.
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19) || !BN_hex2bn(&d_raw, kCurveD)) return false;
  // A y at or above p is reduced here, because the square is taken modulo p.
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_copy(u.get(), y2.get()) || !BN_sub_word(u.get(), 1)) return false;  // may go to -1: reduced below
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) || !BN_add_word(v.get(), 1)) return false;
  if (!BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), ctx.get())) return false;
  // A Kronecker symbol of 0 or 1 means zero or a residue, so a square root exists; -1 means no x
  // exists.
  return BN_kronecker(uv.get(), p.get(), ctx.get()) >= 0;
}

bool ed25519_verify(std::span<const uint8_t> key, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx md(EVP_MD_CTX_new());
  if (!pkey || !md) return false;
  // Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
  // call.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace quor
