/*
 * Tests the classical Ed25519 skill signature check, the key expiry helpers and the signing error
 * texts. The main test is table-driven. Each case starts from a record made by a fixed-seed
 * signer, applies one change to the record or the manifest, and then verifies under a fixed clock
 * while the log is captured. A case must either log exactly the success line or return its exact
 * error and log nothing. The fixture-server test repeats the check on a record read from disk and
 * on tampered copies of it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/sha256.h"
#include "registry/key_expiry.h"
#include "registry/verify_classical.h"
#include "registry/tests/signing_test_support.h"

namespace quor {
namespace {

using namespace testing_support;

// The one instant every fixed clock in this file reports; the expiry cases sit at it, one second
// before it or after it.
constexpr UtcTime kNow{1780000000, 0};  // 2026-05-28

// Cases flip bytes 0 and 5 of this text, so it must stay at least six bytes long.
const std::string kManifest = "id = \"demo\"\nname = \"Demo\"\nversion = \"1.0.0\"\ncommand = \"cat\"\n";

// Signs the SHA-256 digest rather than the manifest text, which is the difference the "signature
// over the manifest instead of its digest" case relies on; signed_at is any earlier instant, since
// one case shows it is never looked at.
SkillSignature sign_manifest(const Ed25519Signer& signer, const std::string& manifest) {
  SkillSignature s;
  s.skill_hash = sha256(manifest);
  s.signature = signer.sign(s.skill_hash);
  s.publisher_key = signer.public_key();
  s.signed_at = UtcTime{1770000000, 0};
  return s;
}

// The expected texts show the fraction rule: whole seconds print no fraction, and otherwise the
// shortest of 3, 6 or 9 digits that holds the nanoseconds exactly is used. For example 500000000
// gives ".500", 1000 gives ".000001", 120000 gives ".000120" and 7 gives ".000000007"; year 1 is
// padded to four digits.
TEST(KeyExpiry, MessageTimeText) {
  const struct {
    UtcTime t;
    const char* text;
  } cases[] = {
      {{1709251200, 0}, "2024-03-01 00:00:00 UTC"},
      {{1577829600, 0}, "2019-12-31 22:00:00 UTC"},
      {{1577829600, 500000000}, "2019-12-31 22:00:00.500 UTC"},
      {{1577829600, 1000}, "2019-12-31 22:00:00.000001 UTC"},
      {{1577829600, 120000}, "2019-12-31 22:00:00.000120 UTC"},
      {{1577829600, 7}, "2019-12-31 22:00:00.000000007 UTC"},
      {{-62135596800, 0}, "0001-01-01 00:00:00 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_expiry_time(c.t), c.text);
}

// Expiry is strict: no expiry never expires, and an expiry at now or 1 ns after it is still valid.
// An expiry 1 ns before now (seconds - 1, 999999999 ns) already counts.
TEST(KeyExpiry, ExpiresStrictlyAfterTheInstant) {
  FixedClock clock(kNow);
  EXPECT_FALSE(key_has_expired(std::nullopt, clock));
  EXPECT_FALSE(key_has_expired(kNow, clock));
  EXPECT_FALSE(key_has_expired(UtcTime{kNow.seconds, 1}, clock));
  EXPECT_TRUE(key_has_expired(UtcTime{kNow.seconds - 1, 999999999}, clock));
}

TEST(VerifySkillSignature, StepsAndTheirErrors) {
  Ed25519Signer signer(11);
  const SkillSignature good = sign_manifest(signer, kManifest);
  // kNow minus one second in the expiry format; two cases expect it.
  const std::string expired_text = "publisher key expired at 2026-05-28 20:26:39 UTC";
  const struct {
    const char* what;
    std::function<void(SkillSignature&, std::string&)> change;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"correct record", [](SkillSignature&, std::string&) {}, nullptr},
      {"manifest changed by one byte", [](SkillSignature&, std::string& m) { m[5] ^= 1; },
       "signature verification failed"},
      {"one byte appended to the manifest", [](SkillSignature&, std::string& m) { m += "\n"; },
       "signature verification failed"},
      {"key expired a second ago", [](SkillSignature& s, std::string&) { s.key_expires = UtcTime{kNow.seconds - 1, 0}; },
       expired_text.c_str()},
      {"expired and the digest wrong as well",
       [](SkillSignature& s, std::string& m) {
         // An expired key with a wrong digest and an empty signature still reports expiry, so
         // expiry is checked before the digest and the signature.
         s.key_expires = UtcTime{kNow.seconds - 1, 0};
         m[0] ^= 1;
         s.signature.clear();
       },
       expired_text.c_str()},
      {"key expires at this very instant", [](SkillSignature& s, std::string&) { s.key_expires = kNow; }, nullptr},
      {"key expires in the future", [](SkillSignature& s, std::string&) { s.key_expires = UtcTime{kNow.seconds + 60, 0}; },
       nullptr},
      {"31-byte key", [](SkillSignature& s, std::string&) { s.publisher_key.pop_back(); },
       "signature verification failed"},
      {"33-byte key", [](SkillSignature& s, std::string&) { s.publisher_key.push_back(0); },
       "signature verification failed"},
      {"key that is no curve point", [](SkillSignature& s, std::string&) { s.publisher_key = encoding_of_y(2); },
       "signature verification failed"},
      {"63-byte signature", [](SkillSignature& s, std::string&) { s.signature.pop_back(); },
       "signature verification failed"},
      {"65-byte signature", [](SkillSignature& s, std::string&) { s.signature.push_back(0); },
       "signature verification failed"},
      {"signature over the manifest instead of its digest",
       [&](SkillSignature& s, std::string& m) { s.signature = signer.sign(bytes_of(m)); },
       "signature verification failed"},
      {"non-canonical S", [](SkillSignature& s, std::string&) { s.signature = add_group_order_to_s(s.signature); },
       "signature verification failed"},
      {"signature by another key", [](SkillSignature& s, std::string&) { s.publisher_key = Ed25519Signer(12).public_key(); },
       "signature verification failed"},
      {"small-order key with R = B and S = 1",
       [](SkillSignature& s, std::string&) {
         // With the neutral element as key, the cofactorless check S·B = R + h·A reduces to B = B
         // for any message, so this pair is expected to verify.
         s.publisher_key = small_order_key();
         s.signature = small_order_signature();
       },
       nullptr},
      {"signed_at is never examined", [](SkillSignature& s, std::string&) { s.signed_at = UtcTime{kNow.seconds + 86400, 0}; },
       nullptr},
  };
  // The clock outlives every LogCapture in the loop, and each capture resets the logger on
  // destruction before the clock it points to goes away.
  FixedClock clock(kNow);
  for (const auto& c : cases) {
    // Fresh copies per case so that no change leaks into the next case.
    SkillSignature sig = good;
    std::string manifest = kManifest;
    c.change(sig, manifest);
    // Created after the change, and its constructor drains the pipe, so take() sees only what
    // verification logs.
    LogCapture log(&clock);
    auto result = verify_skill_signature(manifest, sig, clock);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().message();
      // The timestamp in this line comes from the fixed clock handed to LogCapture.
      EXPECT_EQ(log.take(), "2026-05-28T20:26:40+00:00 INFO quor_signing: skill signature verified successfully\n")
          << c.what;
    } else {
      // ASSERT ends the whole test, so error() below is never read from an ok result.
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message(), c.error) << c.what;
      EXPECT_EQ(log.take(), "") << c.what;
    }
  }
}

// The error keeps the exact expiry instant, and 250000000 ns prints as ".250".
TEST(VerifySkillSignature, KeyExpiredCarriesTheExpiry) {
  Ed25519Signer signer(11);
  SkillSignature sig = sign_manifest(signer, kManifest);
  sig.key_expires = UtcTime{kNow.seconds - 1, 250000000};
  auto result = verify_skill_signature(kManifest, sig, FixedClock(kNow));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), SigningError::Kind::KeyExpired);
  EXPECT_EQ(result.error().expiry(), sig.key_expires);
  EXPECT_EQ(result.error().message(), "publisher key expired at 2026-05-28 20:26:39.250 UTC");
}

// message() shows only the top text of a wrapped Error, while message_with_causes() appends each
// cause after ": " in order. Without causes both give the same text.
TEST(SigningError, Texts) {
  EXPECT_EQ(SigningError::key_revoked("compromised").message(), "publisher key revoked: compromised");
  EXPECT_EQ(SigningError::not_in_crl().message(), "skill not found in CRL");
  SigningError other = SigningError::other(Error("bad input", {"first", "second"}));
  EXPECT_EQ(other.message(), "signing error: bad input");
  EXPECT_EQ(other.message_with_causes(), "signing error: bad input: first: second");
  EXPECT_EQ(SigningError::verification_failed().message_with_causes(), "signature verification failed");
}

TEST(VerifySkillSignature, FixtureServer) {
  std::string manifest = read_file(fixture_path("echo-classical", "manifest.toml"));
  auto sig = parse_skill_signature(read_file(fixture_path("echo-classical", "signature.json")));
  ASSERT_TRUE(sig.ok()) << sig.error();
  FixedClock clock(kNow);
  EXPECT_TRUE(verify_skill_signature(manifest, *sig, clock).ok());

  // Tampered copies: each byte group of the record, and the manifest itself.
  std::string tampered_manifest = manifest;
  // Flipping bit 0x20 of the middle byte of the real manifest must break verification.
  tampered_manifest[tampered_manifest.size() / 2] ^= 0x20;
  EXPECT_FALSE(verify_skill_signature(tampered_manifest, *sig, clock).ok());
  // Bytes 0 and 31 are the ends of R and bytes 32 and 63 the ends of S, so each half of the
  // signature is hit at both edges.
  for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    SkillSignature s = *sig;
    s.signature[i] ^= 1;
    EXPECT_FALSE(verify_skill_signature(manifest, s, clock).ok()) << "signature byte " << i;
  }
  // Only the stored digest changes while the manifest stays intact, and verification must still
  // fail.
  SkillSignature wrong_hash = *sig;
  wrong_hash.skill_hash[7] ^= 1;
  EXPECT_FALSE(verify_skill_signature(manifest, wrong_hash, clock).ok());
}

}  // namespace
}  // namespace quor
