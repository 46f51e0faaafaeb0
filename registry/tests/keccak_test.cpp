/*
 * Tests the Keccak sponge types against fixed digests of the empty input. It also compares them
 * with OpenSSL's SHA3-256, SHAKE128 and SHAKE256 over many input lengths, absorb splits and
 * squeeze splits, and checks that reset clears earlier input.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "base/sha256.h"
#include "registry/keccak.h"

namespace quor {
namespace {

// Builds deterministic test input: byte i is i*131+7 truncated to eight bits, so bytes 0, 1 and 2
// are 7, 138 and 13.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

std::vector<uint8_t> openssl_digest(const EVP_MD* md, const std::vector<uint8_t>& in, size_t out_len) {
  std::vector<uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  // Extendable-output functions are finished with DigestFinalXOF at any length. SHA3-256 writes
  // its fixed 32 bytes, so out_len must be 32 for it.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  } else {
    unsigned n = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &n), 1);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// Absorbs in pieces of `chunk` bytes and squeezes in pieces of `out_chunk`.
std::vector<uint8_t> ours(KeccakSponge sponge, const std::vector<uint8_t>& in, size_t chunk, size_t out_len,
                          size_t out_chunk) {
  // The sponge arrives by value, so each call starts from an unused copy of the table's sponge.
  // The last absorb piece is shortened to what is left.
  for (size_t i = 0; i < in.size(); i += chunk)
    sponge.absorb(std::span<const uint8_t>(in).subspan(i, std::min(chunk, in.size() - i)));
  std::vector<uint8_t> out(out_len);
  for (size_t i = 0; i < out_len; i += out_chunk)
    sponge.squeeze(std::span<uint8_t>(out).subspan(i, std::min(out_chunk, out_len - i)));
  return out;
}

TEST(Keccak, KnownAnswersForEmptyInput) {
  EXPECT_EQ(to_hex(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  std::array<uint8_t, 32> out{};
  Shake128().squeeze(out);
  EXPECT_EQ(to_hex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  Shake256().squeeze(out);
  EXPECT_EQ(to_hex(out), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
}

TEST(Keccak, MatchesOpenSslAroundRateBoundaries) {
  const struct {
    const char* name;
    KeccakSponge sponge;
    const EVP_MD* md;
    size_t rate;
    size_t out_len;
  } functions[] = {
      {"SHAKE128", Shake128(), EVP_shake128(), Shake128::kRate, 2 * Shake128::kRate + 5},
      {"SHAKE256", Shake256(), EVP_shake256(), Shake256::kRate, 3 * Shake256::kRate + 1},
      {"SHA3-256", Sha3_256(), EVP_sha3_256(), Sha3_256::kRate, 32},
  };
  for (const auto& f : functions) {
    std::vector<size_t> lengths = {0, 1, 7, 8, 9};
    // delta is a size_t, so -2 becomes a huge value and the unsigned sum wraps around. For a rate
    // r the lengths therefore run from r-2 to r+2, and likewise around 2r and 3r.
    for (size_t blocks = 1; blocks <= 3; ++blocks)
      for (size_t delta : {-2, -1, 0, 1, 2}) lengths.push_back(blocks * f.rate + delta);
    for (size_t len : lengths) {
      auto in = pattern(len);
      auto expected = openssl_digest(f.md, in, f.out_len);
      // Chunk sizes one short of, equal to and past the rate make absorb cross block boundaries
      // both inside a piece and exactly at its end.
      for (size_t chunk : {size_t{1}, size_t{5}, f.rate - 1, f.rate, f.rate + 3, size_t{1000}}) {
        for (size_t out_chunk : {size_t{1}, size_t{13}, f.rate, f.out_len}) {
          EXPECT_EQ(ours(f.sponge, in, chunk, f.out_len, out_chunk), expected)
              << f.name << " length " << len << " absorbed by " << chunk << " squeezed by " << out_chunk;
        }
      }
    }
  }
}

TEST(Keccak, ResetStartsAfresh) {
  Shake256 s;
  std::array<uint8_t, 16> first{}, second{};
  s.absorb("abc").squeeze(first);
  s.reset();
  s.absorb("abc").squeeze(second);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace quor
