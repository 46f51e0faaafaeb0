/*
 * Tests verify_hybrid_signature against signed fixture servers on disk. Each server's manifest and
 * parsed record are loaded once and cached. Every case copies them and lets a Change edit the
 * record, the manifest and a default VerifyPolicy, then verifies under the fixed clock while the
 * log is captured. A verifying case must log exactly the success line for its level. A failing
 * case must return its exact error text and log nothing. The cases cover tampering, edits to the
 * claimed level, sizes one byte off, and the order in which the checks report.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "registry/verify_hybrid.h"
#include "registry/tests/signing_test_support.h"

namespace quor {
namespace {

using namespace testing_support;

// success_line hard-codes this instant's timestamp, so changing it means changing that line too.
constexpr UtcTime kNow{1780000000, 0};  // 2026-05-28T20:26:40Z

// One server's manifest text together with its parsed hybrid record.
struct Fixture {
  std::string manifest;
  HybridSignature signature;
};

// Lazily fills a process-wide cache keyed by server name, so later tests reuse the same loaded
// fixtures. std::map never moves its nodes, so references returned earlier stay valid after later
// inserts. A parse failure is recorded as a test failure, and a default HybridSignature is stored
// in its place.
const Fixture& fixture(const std::string& server) {
  static std::map<std::string, Fixture> loaded;
  auto it = loaded.find(server);
  if (it == loaded.end()) {
    auto sig = parse_hybrid_signature(read_file(fixture_path(server, "hybrid_signature.json")));
    // The ternary keeps error() from being read on an ok result.
    EXPECT_TRUE(sig.ok()) << server << ": " << (sig.ok() ? "" : sig.error());
    Fixture f{read_file(fixture_path(server, "manifest.toml")), sig.ok() ? *sig : HybridSignature{}};
    it = loaded.emplace(server, std::move(f)).first;
  }
  return it->second;
}

// The exact log line a verifying case must produce; every fixture names quor-fixtures as
// publisher, and only the level label and the quantum_safe flag vary.
std::string success_line(const char* label, bool quantum_safe) {
  return std::string("2026-05-28T20:26:40+00:00 INFO quor_pqc::hybrid: hybrid signature verified level=") + label +
         " quantum_safe=" + (quantum_safe ? "true" : "false") + " publisher=quor-fixtures\n";
}

using Change = std::function<void(HybridSignature&, std::string&, VerifyPolicy&)>;

// outcome holds the error message when verifies is false and the whole expected log line when it
// is true.
struct Case {
  const char* server;
  const char* what;
  Change change;
  std::string outcome;  // the error text, or the success log line
  bool verifies = false;
};

// Builders that keep the table readable and set verifies for the two kinds of case.
Case ok(const char* server, const char* what, Change change, std::string log_line) {
  return Case{server, what, std::move(change), std::move(log_line), true};
}
Case fails(const char* server, const char* what, Change change, std::string error) {
  return Case{server, what, std::move(change), std::move(error), false};
}

// The change for an untouched fixture.
void nothing(HybridSignature&, std::string&, VerifyPolicy&) {}

// Level labels as they appear in the success log line.
const char* const kLabel3 = "Hybrid Level 3 (Ed25519 + ML-DSA-65)";
const char* const kLabel5 = "Hybrid Level 5 (Ed25519 + ML-DSA-87)";
const char* const kLabelClassical = "Classical (Ed25519)";
const char* const kClassicalFailed = "classical (Ed25519) signature verification failed";
const char* const kPqFailed = "post-quantum (ML-DSA) signature verification failed";
const char* const kHashMismatch = "skill hash mismatch: binary does not match signed hash";
const char* const kRevoked = "publisher key revoked";
const char* const kMissingPq = "hybrid signature missing post-quantum component";

// Beyond plain tampering, the size cases show an asymmetry. A key of the wrong length, or an
// ML-DSA signature that is one byte too long, is reported as invalid key material. A signature
// that is one byte short, or empty, is reported only as failed post-quantum verification.
TEST(VerifyHybridSignature, FixturesAndTamperedCopies) {
  const Case cases[] = {
      ok("echo-hybrid3", "untouched", nothing, success_line(kLabel3, true)),
      ok("echo-hybrid5", "untouched", nothing, success_line(kLabel5, true)),
      ok("echo-hybrid-classical", "untouched", nothing, success_line(kLabelClassical, false)),
      fails("echo-expired", "untouched", nothing, "publisher key expired at 2019-12-31 22:00:00 UTC"),

      fails("echo-hybrid3", "one byte of the manifest", [](auto&, std::string& m, auto&) { m[10] ^= 1; }, kHashMismatch),
      fails("echo-hybrid3", "SHA-256 matches, SHA3-256 does not",
            [](HybridSignature& s, auto&, auto&) { s.skill_hash_sha3[0] ^= 1; }, kHashMismatch),
      fails("echo-hybrid3", "one byte of the Ed25519 signature",
            [](HybridSignature& s, auto&, auto&) { s.classical_sig[5] ^= 1; }, kClassicalFailed),
      fails("echo-hybrid3", "Ed25519 S made non-canonical",
            [](HybridSignature& s, auto&, auto&) { s.classical_sig = add_group_order_to_s(s.classical_sig); },
            kClassicalFailed),
      fails("echo-hybrid3", "another Ed25519 key",
            [](HybridSignature& s, auto&, auto&) { s.classical_key = Ed25519Signer(5).public_key(); }, kClassicalFailed),
      fails("echo-hybrid3", "first byte of the ML-DSA signature",
            [](HybridSignature& s, auto&, auto&) { (*s.pq_sig)[0] ^= 1; }, kPqFailed),
      fails("echo-hybrid3", "middle byte of the ML-DSA signature",
            [](HybridSignature& s, auto&, auto&) { (*s.pq_sig)[1600] ^= 1; }, kPqFailed),
      fails("echo-hybrid3", "one byte of the ML-DSA key",
            [](HybridSignature& s, auto&, auto&) { (*s.pq_key)[100] ^= 1; }, kPqFailed),
      fails("echo-hybrid5", "last byte of the ML-DSA signature",
            [](HybridSignature& s, auto&, auto&) { s.pq_sig->back() ^= 1; }, kPqFailed),

      // The level is not covered by either signature: a hybrid record read as
      // classical still carries a valid Ed25519 signature over the digest.
      ok("echo-hybrid3", "level edited to classical",
         [](HybridSignature& s, auto&, auto&) { s.level = SecurityLevel::Classical; }, success_line(kLabelClassical, false)),
      fails("echo-hybrid3", "level edited to classical, minimum Hybrid3",
            [](HybridSignature& s, auto&, VerifyPolicy& p) {
              // With a Hybrid3 minimum, the same edited level is refused outright instead of
              // passing on its Ed25519 part.
              s.level = SecurityLevel::Classical;
              p.min_level = SecurityLevel::Hybrid3;
            },
            "unsupported security level for this operation: signature is Classical but minimum required is Hybrid3"),
      fails("echo-hybrid3", "level edited to hybrid5",
            [](HybridSignature& s, auto&, auto&) { s.level = SecurityLevel::Hybrid5; },
            "invalid key material: invalid ML-DSA-87 public key"),
      fails("echo-hybrid5", "level edited to hybrid3",
            [](HybridSignature& s, auto&, auto&) { s.level = SecurityLevel::Hybrid3; },
            "invalid key material: invalid ML-DSA-65 public key"),
      fails("echo-hybrid-classical", "level edited to hybrid3",
            [](HybridSignature& s, auto&, auto&) { s.level = SecurityLevel::Hybrid3; }, kMissingPq),
      fails("echo-hybrid5", "carrying the ML-DSA-65 key and signature",
            [](HybridSignature& s, auto&, auto&) {
              // fixture() runs here while the case table is still being built. The ML-DSA-65
              // material inside a Hybrid5 record is refused for its key, so key size is judged
              // against the claimed level.
              s.pq_key = fixture("echo-hybrid3").signature.pq_key;
              s.pq_sig = fixture("echo-hybrid3").signature.pq_sig;
            },
            "invalid key material: invalid ML-DSA-87 public key"),
      fails("echo-hybrid5", "minimum above nothing: Hybrid5 passes minimum Hybrid5",
            [](HybridSignature& s, auto&, VerifyPolicy& p) {
              // A Hybrid5 record meets a Hybrid5 minimum, so the minimum is inclusive; the flipped
              // Ed25519 byte is then what fails.
              p.min_level = SecurityLevel::Hybrid5;
              s.classical_sig[0] ^= 1;
            },
            kClassicalFailed),

      // Sizes one byte off.
      fails("echo-hybrid3", "31-byte Ed25519 key", [](HybridSignature& s, auto&, auto&) { s.classical_key.pop_back(); },
            "invalid key material: Ed25519 key must be 32 bytes"),
      fails("echo-hybrid3", "33-byte Ed25519 key", [](HybridSignature& s, auto&, auto&) { s.classical_key.push_back(0); },
            "invalid key material: Ed25519 key must be 32 bytes"),
      fails("echo-hybrid3", "Ed25519 key that is no curve point",
            [](HybridSignature& s, auto&, auto&) { s.classical_key = encoding_of_y(2); },
            "invalid key material: invalid Ed25519 public key"),
      fails("echo-hybrid3", "63-byte Ed25519 signature", [](HybridSignature& s, auto&, auto&) { s.classical_sig.pop_back(); },
            "invalid key material: Ed25519 signature must be 64 bytes"),
      fails("echo-hybrid3", "65-byte Ed25519 signature",
            [](HybridSignature& s, auto&, auto&) { s.classical_sig.push_back(0); },
            "invalid key material: Ed25519 signature must be 64 bytes"),
      fails("echo-hybrid3", "1951-byte ML-DSA-65 key", [](HybridSignature& s, auto&, auto&) { s.pq_key->pop_back(); },
            "invalid key material: invalid ML-DSA-65 public key"),
      fails("echo-hybrid3", "1953-byte ML-DSA-65 key", [](HybridSignature& s, auto&, auto&) { s.pq_key->push_back(0); },
            "invalid key material: invalid ML-DSA-65 public key"),
      fails("echo-hybrid3", "3310-byte ML-DSA-65 signature",
            [](HybridSignature& s, auto&, auto&) { s.pq_sig->push_back(0); },
            "invalid key material: invalid ML-DSA-65 signature"),
      fails("echo-hybrid3", "3308-byte ML-DSA-65 signature", [](HybridSignature& s, auto&, auto&) { s.pq_sig->pop_back(); },
            kPqFailed),
      fails("echo-hybrid3", "empty ML-DSA signature", [](HybridSignature& s, auto&, auto&) { s.pq_sig->clear(); },
            kPqFailed),
      fails("echo-hybrid5", "2591-byte ML-DSA-87 key", [](HybridSignature& s, auto&, auto&) { s.pq_key->pop_back(); },
            "invalid key material: invalid ML-DSA-87 public key"),
      fails("echo-hybrid5", "4628-byte ML-DSA-87 signature",
            [](HybridSignature& s, auto&, auto&) { s.pq_sig->push_back(0); },
            "invalid key material: invalid ML-DSA-87 signature"),
      fails("echo-hybrid5", "4626-byte ML-DSA-87 signature", [](HybridSignature& s, auto&, auto&) { s.pq_sig->pop_back(); },
            kPqFailed),
      fails("echo-hybrid3", "no ML-DSA signature", [](HybridSignature& s, auto&, auto&) { s.pq_sig.reset(); }, kMissingPq),
      fails("echo-hybrid5", "no ML-DSA key", [](HybridSignature& s, auto&, auto&) { s.pq_key.reset(); }, kMissingPq),
      ok("echo-hybrid-classical", "classical record ignores whatever pq fields hold",
         [](HybridSignature& s, auto&, auto&) {
           // At the Classical level, a junk ML-DSA signature and an empty key do not stop
           // verification.
           s.pq_sig = Bytes{1, 2, 3};
           s.pq_key = Bytes{};
         },
         success_line(kLabelClassical, false)),

      // Order of the steps.
      fails("echo-expired", "below the minimum level is reported before expiry",
            [](HybridSignature& s, auto&, VerifyPolicy& p) {
              // The expired fixture made Classical under a Hybrid3 minimum reports the level, so
              // the level check comes before expiry.
              s.level = SecurityLevel::Classical;
              p.min_level = SecurityLevel::Hybrid3;
            },
            "unsupported security level for this operation: signature is Classical but minimum required is Hybrid3"),
      fails("echo-hybrid3", "Hybrid3 below minimum Hybrid5",
            [](HybridSignature&, auto&, VerifyPolicy& p) { p.min_level = SecurityLevel::Hybrid5; },
            "unsupported security level for this operation: signature is Hybrid3 but minimum required is Hybrid5"),
      fails("echo-expired", "expiry is reported before revocation",
            [](HybridSignature& s, auto&, VerifyPolicy& p) { p.revoked_classical_keys.push_back(s.classical_key); },
            "publisher key expired at 2019-12-31 22:00:00 UTC"),
      fails("echo-hybrid3", "revoked Ed25519 key",
            [](HybridSignature& s, auto&, VerifyPolicy& p) { p.revoked_classical_keys = {Bytes{1}, s.classical_key}; },
            kRevoked),
      fails("echo-hybrid3", "revoked ML-DSA key, data not matching either",
            [](HybridSignature& s, std::string& m, VerifyPolicy& p) {
              // Revocation is reported even though the tampered manifest matches neither digest,
              // so it is checked before the hashes. With the case above, the reported order is
              // level, then expiry, then revocation.
              p.revoked_pq_keys.push_back(*s.pq_key);
              m += "tampered";
            },
            kRevoked),
      fails("echo-hybrid-classical", "classical record whose pq_key is revoked",
            [](HybridSignature& s, auto&, VerifyPolicy& p) {
              // Revocation compares pq_key even on a classical record whose ML-DSA fields are
              // otherwise ignored.
              s.pq_key = Bytes{9, 9, 9};
              p.revoked_pq_keys.push_back(Bytes{9, 9, 9});
            },
            kRevoked),
      ok("echo-hybrid3", "a revoked key differing in length is another key",
         [](HybridSignature& s, auto&, VerifyPolicy& p) {
           // Revocation matches whole keys byte for byte: a revoked entry one byte longer, or one
           // byte shorter, is a different key.
           Bytes longer = s.classical_key;
           longer.push_back(0);
           p.revoked_classical_keys.push_back(longer);
           p.revoked_pq_keys.push_back(Bytes(s.pq_key->begin(), s.pq_key->end() - 1));
         },
         success_line(kLabel3, true)),
      ok("echo-hybrid3", "key expires at this very instant",
         [](HybridSignature& s, auto&, auto&) { s.key_expires = kNow; }, success_line(kLabel3, true)),
      fails("echo-hybrid3", "key expired a second ago",
            [](HybridSignature& s, auto&, auto&) { s.key_expires = UtcTime{kNow.seconds - 1, 0}; },
            "publisher key expired at 2026-05-28 20:26:39 UTC"),
  };
  // As in the classical test, the clock must outlive each LogCapture made in the loop.
  FixedClock clock(kNow);
  for (const Case& c : cases) {
    // Copies taken from the cache, so one case's edits never reach later cases.
    HybridSignature sig = fixture(c.server).signature;
    std::string manifest = fixture(c.server).manifest;
    VerifyPolicy policy;
    c.change(sig, manifest, policy);
    // Opened after the change so that only verification's own log lines are taken.
    LogCapture log(&clock);
    auto result = verify_hybrid_signature(policy, manifest, sig, clock);
    std::string context = std::string(c.server) + ": " + c.what;
    if (c.verifies) {
      EXPECT_TRUE(result.ok()) << context << ": " << result.error().message();
      EXPECT_EQ(log.take(), c.outcome) << context;
    } else {
      // ASSERT stops the test before error() could be read from an ok result.
      ASSERT_FALSE(result.ok()) << context;
      EXPECT_EQ(result.error().message(), c.outcome) << context;
      EXPECT_EQ(log.take(), "") << context;
    }
  }
}

// Besides their message, errors carry a kind and a payload. The expiry is the record's own
// key_expires, and detail() is the text that follows the "invalid key material: " prefix.
TEST(VerifyHybridSignature, ErrorKindsCarryTheirPayload) {
  FixedClock clock(kNow);
  auto expired = verify_hybrid_signature(VerifyPolicy{}, fixture("echo-expired").manifest,
                                         fixture("echo-expired").signature, clock);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().kind(), HybridError::Kind::KeyExpired);
  EXPECT_EQ(expired.error().expiry(), fixture("echo-expired").signature.key_expires);

  HybridSignature sig = fixture("echo-hybrid3").signature;
  sig.classical_key.pop_back();
  auto short_key = verify_hybrid_signature(VerifyPolicy{}, fixture("echo-hybrid3").manifest, sig, clock);
  ASSERT_FALSE(short_key.ok());
  EXPECT_EQ(short_key.error().kind(), HybridError::Kind::InvalidKeyMaterial);
  EXPECT_EQ(short_key.error().detail(), "Ed25519 key must be 32 bytes");
}

// A record of our own with the small-order Ed25519 key: the plain form lets it
// through, and then only the ML-DSA part decides.
TEST(VerifyHybridSignature, SmallOrderEd25519KeyIsNotRejected) {
  // The classical fixture is used, so no ML-DSA check applies and the small-order key with R = B,
  // S = 1 alone must pass.
  HybridSignature sig = fixture("echo-hybrid-classical").signature;
  sig.classical_key = small_order_key();
  sig.classical_sig = small_order_signature();
  FixedClock clock(kNow);
  EXPECT_TRUE(verify_hybrid_signature(VerifyPolicy{}, fixture("echo-hybrid-classical").manifest, sig, clock).ok());
}

}  // namespace
}  // namespace quor
