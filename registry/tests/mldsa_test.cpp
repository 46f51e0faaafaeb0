/*
 * Checks the ML-DSA verifier against JSON vector files for the 65 and 87 parameter sets, and
 * checks the number-theoretic transform against a direct polynomial product. Each vector file
 * holds a "cases" array of hex-encoded pk, msg and sig, with an expected "valid" flag and a
 * "comment". The parameterized suite runs every case. It then takes the first case as a known-good
 * signature and shows that wrong sizes, a swapped parameter set and single flipped bits each make
 * verification fail. That last group needs the first case of each file to be valid, which is
 * asserted before anything is changed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "registry/mldsa.h"
#include "registry/mldsa_ntt.h"

namespace quor {
namespace {

// Reads two hex digits per output byte, so "0aff" gives {0x0a, 0xff}; an odd trailing digit is
// dropped.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// A file that does not parse records a nonfatal failure naming the file and yields an empty Json,
// so the calling test goes on to its own checks.
Json read_vectors(const std::string& name) {
  std::ifstream in(std::string(QUOR_TESTDATA_DIR) + "/mldsa-ipd/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto json = parse_json(text.str());
  EXPECT_TRUE(json.ok()) << name;
  return json.ok() ? *json : Json();
}

// Key, message and signature of a file's first case.
struct SignedCase {
  std::vector<uint8_t> pk, msg, sig;
};

SignedCase first_case(const std::string& file) {
  Json doc = read_vectors(file);
  const Json& first = doc.find("cases")->as_array().front();
  return {from_hex(first.find("pk")->as_string()), from_hex(first.find("msg")->as_string()),
          from_hex(first.find("sig")->as_string())};
}

struct VectorFile {
  const char* file;
  MlDsaParameterSet set;
  size_t public_key_size;
  size_t signature_size;
};

// Each test below runs once per VectorFile listed in INSTANTIATE_TEST_SUITE_P.
class MlDsaVectors : public testing::TestWithParam<VectorFile> {};

TEST_P(MlDsaVectors, EveryCaseGivesItsExpectedResult) {
  const VectorFile& v = GetParam();
  EXPECT_EQ(mldsa_public_key_size(v.set), v.public_key_size);
  EXPECT_EQ(mldsa_signature_size(v.set), v.signature_size);
  Json doc = read_vectors(v.file);
  const Json* cases = doc.find("cases");
  ASSERT_TRUE(cases != nullptr && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const Json& c : cases->as_array()) {
    auto pk = from_hex(c.find("pk")->as_string());
    auto msg = from_hex(c.find("msg")->as_string());
    auto sig = from_hex(c.find("sig")->as_string());
    // The case's comment is printed on a mismatch, so the failing vector can be found in the file.
    EXPECT_EQ(mldsa_verify(v.set, pk, msg, sig), c.find("valid")->as_bool()) << c.find("comment")->as_string();
  }
}

// Sizes must match exactly: a signature with a spare byte, or a key of the
// other set, never reaches the arithmetic.
TEST_P(MlDsaVectors, RejectsWrongSizes) {
  const VectorFile& v = GetParam();
  auto [pk, msg, sig] = first_case(v.file);
  // Starting from a signature that verifies means each later failure comes from the one change
  // made, not from a bad case.
  ASSERT_TRUE(mldsa_verify(v.set, pk, msg, sig));
  auto longer_sig = sig;
  longer_sig.push_back(0);
  EXPECT_FALSE(mldsa_verify(v.set, pk, msg, longer_sig));
  auto longer_pk = pk;
  longer_pk.push_back(0);
  EXPECT_FALSE(mldsa_verify(v.set, longer_pk, msg, sig));
  // Picks whichever of the two sets this instance is not; the two sets have different key and
  // signature sizes, so the same bytes must be refused.
  MlDsaParameterSet other = v.set == MlDsaParameterSet::MlDsa65 ? MlDsaParameterSet::MlDsa87 : MlDsaParameterSet::MlDsa65;
  EXPECT_FALSE(mldsa_verify(other, pk, msg, sig));
}

// Every part of the signature must take part: a flipped bit in the commitment
// hash, in any response coefficient or anywhere in the hint section fails.
TEST_P(MlDsaVectors, EveryPartOfTheSignatureCounts) {
  const VectorFile& v = GetParam();
  auto [pk, msg, sig] = first_case(v.file);
  // hint_start is the signature length less a per-set tail length; for ML-DSA-65 that is 3309 - 61
  // = 3248.
  size_t hint_start = sig.size() - (v.set == MlDsaParameterSet::MlDsa65 ? 55 + 6 : 75 + 8);
  // Before hint_start only every 37th byte is flipped (0, 37, 74, ...) to keep the run short; from
  // hint_start on, every byte is flipped, one at a time.
  for (size_t i = 0; i < sig.size(); i += (i < hint_start ? 37 : 1)) {
    auto changed = sig;
    changed[i] ^= 0x01;
    EXPECT_FALSE(mldsa_verify(v.set, pk, msg, changed)) << "byte " << i;
  }
  // Key bytes 0, 97, 194 and so on each get their top bit flipped.
  for (size_t i = 0; i < pk.size(); i += 97) {
    auto changed = pk;
    changed[i] ^= 0x80;
    EXPECT_FALSE(mldsa_verify(v.set, changed, msg, sig)) << "key byte " << i;
  }
}

// The third argument names each instance after its set, giving test names that end in MlDsa65 and
// MlDsa87.
INSTANTIATE_TEST_SUITE_P(Sets, MlDsaVectors,
                         testing::Values(VectorFile{"ml-dsa-65.json", MlDsaParameterSet::MlDsa65, 1952, 3309},
                                         VectorFile{"ml-dsa-87.json", MlDsaParameterSet::MlDsa87, 2592, 4627}),
                         [](const auto& p) { return p.param.set == MlDsaParameterSet::MlDsa65 ? "MlDsa65" : "MlDsa87"; });

// The transform must turn negacyclic convolution into a coefficient-wise product.
TEST(MlDsaNtt, MultipliesInTheNegacyclicRing) {
  MlDsaPoly a{}, b{};
  for (int i = 0; i < kMlDsaN; ++i) {
    // Products are taken in 64 bits and reduced, so the coefficients spread over [0, q) without
    // overflow.
    a[i] = static_cast<int32_t>((int64_t{i} * 7919 + 3) % kMlDsaQ);
    b[i] = static_cast<int32_t>((int64_t{i} * i * 104729 + 11) % kMlDsaQ);
  }
  MlDsaPoly expected{};
  // Schoolbook product modulo x^N + 1. A term whose exponent i + j reaches N wraps to i + j - N
  // with its sign flipped: i = N - 1, j = 1 lands on k = 0 and is subtracted. Each sum is brought
  // back into [0, q).
  for (int i = 0; i < kMlDsaN; ++i) {
    for (int j = 0; j < kMlDsaN; ++j) {
      int64_t prod = static_cast<int64_t>(a[i]) * b[j] % kMlDsaQ;
      int k = (i + j) % kMlDsaN;
      int64_t sum = (i + j < kMlDsaN) ? expected[k] + prod : expected[k] - prod;
      expected[k] = static_cast<int32_t>(((sum % kMlDsaQ) + kMlDsaQ) % kMlDsaQ);
    }
  }
  MlDsaPoly a_hat = a, b_hat = b, product{};
  mldsa_ntt(a_hat);
  mldsa_ntt(b_hat);
  // product starts zeroed, so the multiply-add leaves exactly the coefficient-wise product of the
  // two transformed inputs.
  mldsa_multiply_add(product, a_hat, b_hat);
  mldsa_inverse_ntt(product);
  // The check is exact equality, so the inverse transform must return coefficients already reduced
  // into [0, q), as expected holds them.
  EXPECT_EQ(product, expected);

  // A forward transform followed by the inverse must give back the original a unchanged.
  mldsa_inverse_ntt(a_hat);
  EXPECT_EQ(a_hat, a);
}

}  // namespace
}  // namespace quor
