/*
 * Pins the behaviour and exact error texts of the JSON readers for classical skill signatures and
 * hybrid signatures, plus the names and order of SecurityLevel. The helpers build record text from
 * fragments: byte arrays of a chosen length and value, and whole classical or hybrid objects into
 * which extra members or a different level are spliced. Records are read either as objects with
 * named members or as arrays holding the fields in order. The tests cover optional and nullable
 * fields, date-times converted to UTC, byte-range and length checks, duplicate and unknown keys,
 * and documents that are no record at all.
 */
#include "registry/signature_files.h"

#include <gtest/gtest.h>

#include "registry/tests/registry_test_support.h"

namespace quor {
namespace {

// byte_array(3) gives "[7,7,7]"; value is written as given, so 256 or -1 yield out-of-range bytes.
std::string byte_array(size_t count, int value = 7) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// Text that does not parse records a failure and returns a default UtcTime, so the test carries
// on.
UtcTime utc(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(UtcTime{});
}

// A classical record object with `extra` members spliced in before the end.
std::string skill_object(const std::string& extra = "", const std::string& hash = byte_array(32)) {
  // extra must begin with a comma, since it follows signed_at directly.
  return "{\"skill_hash\":" + hash + ",\"signature\":" + byte_array(64, 1) + ",\"publisher_key\":" +
         byte_array(32, 2) + ",\"signed_at\":\"2026-03-01T09:30:00Z\"" + extra + "}";
}

// level is raw JSON, so a string, an object or a number can be tried. pq_sig, pq_key and
// key_expires are left out so they can be added through extra.
std::string hybrid_object(const std::string& level = "\"hybrid3\"", const std::string& extra = "") {
  return "{\"level\":" + level + ",\"skill_hash\":" + byte_array(32) + ",\"skill_hash_sha3\":" + byte_array(32, 9) +
         ",\"classical_sig\":" + byte_array(64, 1) + ",\"classical_key\":" + byte_array(32, 2) +
         ",\"signed_at\":\"2026-03-01T09:30:00Z\",\"publisher\":\"acme\"" + extra + "}";
}

TEST(SignatureFilesTest, SkillSignatureObject) {
  auto s = parse_skill_signature(skill_object());
  ASSERT_TRUE(s.ok()) << s.error();
  // Every hash byte is byte_array's default of 7.
  EXPECT_EQ(s->skill_hash[0], 7);
  EXPECT_EQ(s->signature, std::vector<uint8_t>(64, 1));
  EXPECT_EQ(s->publisher_key, std::vector<uint8_t>(32, 2));
  EXPECT_EQ(s->signed_at, utc("2026-03-01T09:30:00Z"));
  EXPECT_FALSE(s->key_expires.has_value());
}

TEST(SignatureFilesTest, SkillSignatureExpiryByMaybeExpires) {
  struct Case {
    std::string member;
    std::optional<UtcTime> expected;
  } accepted[] = {
      {"", std::nullopt},
      {",\"key_expires\":null", std::nullopt},
      {",\"key_expires\":\"9999-12-31T23:59:59Z\"", UtcTime{253402300799, 0}},
      {",\"key_expires\":\"2026-03-01T10:00:00.123456789+02:00\"", utc("2026-03-01T08:00:00.123456789Z")},
  };
  // An absent or null member gives no expiry. An offset time converts to UTC with its nanoseconds
  // kept: 10:00+02:00 becomes 08:00Z.
  for (const auto& c : accepted) {
    auto s = parse_skill_signature(skill_object(c.member));
    ASSERT_TRUE(s.ok()) << c.member << ": " << s.error();
    EXPECT_EQ(s->key_expires, c.expected) << c.member;
  }
  // Every rejected form, including a date without a time, gets the same untagged-enum message,
  // which gives no detail.
  for (const char* bad : {"\"soon\"", "5", "true", "{}", "[]", "\"2026-03-01\""}) {
    auto s = parse_skill_signature(skill_object(std::string(",\"key_expires\":") + bad));
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error(), "data did not match any variant of untagged enum MaybeExpires") << bad;
  }
}

TEST(SignatureFilesTest, SignedAtIsKeptInUtc) {
  std::string text = skill_object();
  // 20 is the length of "2026-03-01T09:30:00Z"; the +02:00 time is stored as 08:00 UTC.
  text.replace(text.find("2026-03-01T09:30:00Z"), 20, "2026-03-01T10:00:00+02:00");
  auto s = parse_skill_signature(text);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->signed_at, utc("2026-03-01T08:00:00Z"));
  text = skill_object();
  // Free text in signed_at fails the whole record.
  text.replace(text.find("2026-03-01T09:30:00Z"), 20, "yesterday");
  EXPECT_FALSE(parse_skill_signature(text).ok());
}

TEST(SignatureFilesTest, SkillSignatureLengthsAreNotCheckedByTheReader) {
  // Only skill_hash has a fixed length of 32 here; a 63-byte signature and an empty key are
  // accepted as read.
  std::string text = "{\"skill_hash\":" + byte_array(32) + ",\"signature\":" + byte_array(63) +
                     ",\"publisher_key\":[],\"signed_at\":\"2026-03-01T09:30:00Z\"}";
  auto s = parse_skill_signature(text);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->signature.size(), 63u);
  EXPECT_TRUE(s->publisher_key.empty());
}

TEST(SignatureFilesTest, ByteFieldFailures) {
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {skill_object("", byte_array(31)), "invalid length 31"},
      {skill_object("", byte_array(33)), "invalid length 33"},
      {skill_object("", "\"0707070707070707070707070707070707070707070707070707070707070707\""), "invalid type: string"},
      {skill_object("", byte_array(32, 256)), "256"},
      {skill_object("", byte_array(32, -1)), "-1"},
      {"{\"skill_hash\":" + byte_array(32) + ",\"signature\":[1.5],\"publisher_key\":[],\"signed_at\":\"2026-03-01T09:30:00Z\"}",
       "floating point"},
      {"{\"skill_hash\":" + byte_array(32) + ",\"signature\":[\"1\"],\"publisher_key\":[],\"signed_at\":\"2026-03-01T09:30:00Z\"}",
       "string"},
      {"{\"skill_hash\":" + byte_array(32) + ",\"signature\":\"AQID\",\"publisher_key\":[],\"signed_at\":\"2026-03-01T09:30:00Z\"}",
       "expected a sequence"},
  };
  // Each message need only contain the fragment; the out-of-range cases name the offending value,
  // 256 or -1.
  for (const auto& c : cases) {
    auto s = parse_skill_signature(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
  }
}

TEST(SignatureFilesTest, ObjectKeys) {
  // Keys of no field are skipped, even twice; known ones may not repeat.
  EXPECT_TRUE(parse_skill_signature(skill_object(",\"note\":{\"a\":[1,2]},\"note\":3")).ok());
  // Keys are matched case-sensitively: "Skill_hash" is skipped as unknown, which leaves skill_hash
  // missing. An empty object also reports skill_hash.
  struct Case {
    std::string text;
    std::string expected;
    bool hybrid = false;
  } cases[] = {
      {skill_object(",\"signature\":[]"), "duplicate field `signature`"},
      {"{\"skill_hash\":" + byte_array(32) + ",\"publisher_key\":[],\"signed_at\":\"2026-03-01T09:30:00Z\"}",
       "missing field `signature`"},
      {"{}", "missing field `skill_hash`"},
      {"{\"Skill_hash\":" + byte_array(32) + "}", "missing field `skill_hash`"},
      {hybrid_object("\"hybrid3\"", ",\"level\":\"hybrid5\""), "duplicate field `level`", true},
      {"{\"level\":\"classical\",\"skill_hash_sha3\":" + byte_array(32) + "}", "missing field `skill_hash`", true},
  };
  for (const auto& c : cases) {
    // The hybrid flag picks which reader the text goes to.
    auto error = c.hybrid ? parse_hybrid_signature(c.text).error() : parse_skill_signature(c.text).error();
    EXPECT_EQ(error, c.expected) << c.text;
  }
}

TEST(SignatureFilesTest, SkillSignatureArrayForm) {
  // four is left unclosed so each test can append a fifth element or just the closing bracket.
  std::string four = "[" + byte_array(32) + "," + byte_array(64) + "," + byte_array(32) + ",\"2026-03-01T09:30:00Z\"";
  // Four elements suffice; the fifth, the expiry, is optional.
  auto s = parse_skill_signature(four + "]");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->key_expires.has_value());
  s = parse_skill_signature(four + ",\"2027-01-01T00:00:00Z\"]");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->key_expires, utc("2027-01-01T00:00:00Z"));
  EXPECT_EQ(parse_skill_signature(four + ",\"never\"]").error(),
            "data did not match any variant of untagged enum MaybeExpires");
  // Six elements are one too many.
  EXPECT_FALSE(parse_skill_signature(four + ",null,null]").ok());
  // The message names 5 elements even though 4 are accepted.
  EXPECT_EQ(parse_skill_signature("[" + byte_array(32) + "," + byte_array(64) + "," + byte_array(32) + "]").error(),
            "invalid length 3, expected struct SkillSignature with 5 elements");
  EXPECT_EQ(parse_skill_signature("[]").error(), "invalid length 0, expected struct SkillSignature with 5 elements");
}

TEST(SignatureFilesTest, HybridSignatureArrayForm) {
  std::vector<std::string> fields = {"\"hybrid5\"", byte_array(32), byte_array(32, 9), byte_array(64), byte_array(32),
                                     "null", byte_array(3), "\"2026-03-01T09:30:00Z\"", "null", "\"acme\""};
  // join(n) keeps only the first n of the ten fields, in the order the array form expects.
  auto join = [&](size_t count) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + fields[i];
    return out + "]";
  };
  // The sixth field, pq_sig, is null and so absent; pq_key is three bytes of 7.
  auto h = parse_hybrid_signature(join(10));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->level, SecurityLevel::Hybrid5);
  EXPECT_FALSE(h->pq_sig.has_value());
  EXPECT_EQ(h->pq_key, std::vector<uint8_t>(3, 7));
  EXPECT_EQ(h->publisher, "acme");
  // The length in the message need not equal the element count: five elements give 7, while nine
  // give 9.
  EXPECT_EQ(parse_hybrid_signature(join(5)).error(),
            "invalid length 7, expected struct HybridSignature with 10 elements");
  EXPECT_EQ(parse_hybrid_signature(join(9)).error(),
            "invalid length 9, expected struct HybridSignature with 10 elements");
  EXPECT_EQ(parse_hybrid_signature("[]").error(), "invalid length 0, expected struct HybridSignature with 10 elements");
  // An eleventh element, added by replacing the closing bracket with ",1]", is rejected.
  EXPECT_FALSE(parse_hybrid_signature(join(10).substr(0, join(10).size() - 1) + ",1]").ok());
}

TEST(SignatureFilesTest, DocumentsThatAreNoRecord) {
  struct Case {
    std::string text;
    std::string fragment;
  } cases[] = {
      {"null", "expected struct SkillSignature"},
      {"5", "expected struct SkillSignature"},
      {"\"sig\"", "expected struct SkillSignature"},
      {"", ""},
      {"{", ""},
      {skill_object() + " x", ""},
      {"\xEF\xBB\xBF" + skill_object(), ""},
  };
  // An empty fragment matches any message, so those cases only require failure. A byte-order mark
  // before the record, or text after it, both fail.
  for (const auto& c : cases) {
    auto s = parse_skill_signature(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.error().find(c.fragment), std::string::npos) << s.error();
  }
  EXPECT_NE(parse_hybrid_signature("true").error().find("expected struct HybridSignature"), std::string::npos);
  // Whitespace around the record is allowed.
  EXPECT_TRUE(parse_skill_signature(" \n" + skill_object() + "\r\n\t ").ok());
}

TEST(SignatureFilesTest, HybridLevelForms) {
  struct Case {
    std::string level;
    SecurityLevel expected;
  } accepted[] = {
      {"\"classical\"", SecurityLevel::Classical},
      {"\"hybrid3\"", SecurityLevel::Hybrid3},
      {"\"hybrid5\"", SecurityLevel::Hybrid5},
      {"{\"hybrid5\":null}", SecurityLevel::Hybrid5},
  };
  // A level may be a bare string, or a one-key object whose value is null.
  for (const auto& c : accepted) {
    auto h = parse_hybrid_signature(hybrid_object(c.level));
    ASSERT_TRUE(h.ok()) << c.level << ": " << h.error();
    EXPECT_EQ(h->level, c.expected);
  }
  // Variant names are case-sensitive.
  EXPECT_EQ(parse_hybrid_signature(hybrid_object("\"Hybrid3\"")).error(),
            "unknown variant `Hybrid3`, expected one of `classical`, `hybrid3`, `hybrid5`");
  EXPECT_EQ(parse_hybrid_signature(hybrid_object("{\"hybrid7\":null}")).error(),
            "unknown variant `hybrid7`, expected one of `classical`, `hybrid3`, `hybrid5`");
  // A number is not taken as a level name.
  EXPECT_NE(parse_hybrid_signature(hybrid_object("3")).error().find("variant identifier"), std::string::npos);
  // An object level with a non-null value, with no keys or with two keys fails, and so does null.
  for (const char* bad : {"{\"hybrid3\":1}", "{}", "{\"classical\":null,\"hybrid3\":null}", "null"})
    EXPECT_FALSE(parse_hybrid_signature(hybrid_object(bad)).ok()) << bad;
}

TEST(SignatureFilesTest, HybridOptionalFields) {
  auto h = parse_hybrid_signature(hybrid_object());
  ASSERT_TRUE(h.ok()) << h.error();
  // With the optional members left out, all three are absent.
  EXPECT_FALSE(h->pq_sig.has_value());
  EXPECT_FALSE(h->pq_key.has_value());
  EXPECT_FALSE(h->key_expires.has_value());

  h = parse_hybrid_signature(hybrid_object(
      "\"hybrid3\"", ",\"pq_sig\":[],\"pq_key\":null,\"key_expires\":\"2020-01-01T00:00:00+02:00\",\"x\":1"));
  ASSERT_TRUE(h.ok()) << h.error();
  // An empty array is kept as present but empty, unlike the null pq_key; the unknown member x is
  // skipped.
  EXPECT_EQ(h->pq_sig, std::vector<uint8_t>{});
  EXPECT_FALSE(h->pq_key.has_value());
  // Midnight at +02:00 on the first day of 2020 is 22:00 UTC on the last day of 2019.
  EXPECT_EQ(h->key_expires, utc("2019-12-31T22:00:00Z"));

  // A plain optional date-time here: the reader's own messages, not MaybeExpires.
  for (const char* bad : {"\"soon\"", "5"}) {
    auto failed = parse_hybrid_signature(hybrid_object("\"hybrid3\"", std::string(",\"key_expires\":") + bad));
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().find("MaybeExpires"), std::string::npos) << failed.error();
  }
  // pq_key is not in the base object, so this tests only a byte above 255.
  EXPECT_FALSE(parse_hybrid_signature(hybrid_object("\"hybrid3\"", ",\"pq_key\":[300]")).ok());
  EXPECT_FALSE(parse_hybrid_signature(hybrid_object("\"hybrid3\"", ",\"skill_hash_sha3\":" + byte_array(31))).ok());
}

TEST(SignatureFilesTest, HybridPublisherIsAnyString) {
  std::string text = hybrid_object();
  auto at = text.find("\"acme\"");
  // 6 is the length of "\"acme\"" with its quotes. An empty publisher is accepted; a number is
  // not.
  EXPECT_EQ(parse_hybrid_signature(std::string(text).replace(at, 6, "\"\""))->publisher, "");
  EXPECT_FALSE(parse_hybrid_signature(std::string(text).replace(at, 6, "5")).ok());
}

TEST(SignatureFilesTest, SharedFixturesRead) {
  const std::string dir = std::string(QUOR_TESTDATA_DIR) + "/registry/";
  auto classical = parse_skill_signature(registry_testing::read_file(dir + "echo-classical/signature.json"));
  ASSERT_TRUE(classical.ok()) << classical.error();
  EXPECT_EQ(classical->signature.size(), 64u);
  auto hybrid = parse_hybrid_signature(registry_testing::read_file(dir + "echo-hybrid3/hybrid_signature.json"));
  ASSERT_TRUE(hybrid.ok()) << hybrid.error();
  EXPECT_EQ(hybrid->level, SecurityLevel::Hybrid3);
  // These sizes match the ML-DSA-65 key and signature sizes checked in mldsa_test.
  EXPECT_EQ(hybrid->pq_key->size(), 1952u);
  EXPECT_EQ(hybrid->pq_sig->size(), 3309u);
  auto expired = parse_hybrid_signature(registry_testing::read_file(dir + "echo-expired/hybrid_signature.json"));
  ASSERT_TRUE(expired.ok()) << expired.error();
  // The expired fixture holds the same expiry instant as HybridOptionalFields.
  EXPECT_EQ(expired->key_expires, utc("2019-12-31T22:00:00Z"));
}

TEST(SecurityLevelTest, OrderAndTexts) {
  // Levels are ordered from Classical up to Hybrid5.
  EXPECT_LT(SecurityLevel::Classical, SecurityLevel::Hybrid3);
  EXPECT_LT(SecurityLevel::Hybrid3, SecurityLevel::Hybrid5);
  struct Case {
    SecurityLevel level;
    const char *json, *short_name, *label;
    bool quantum_safe;
  } cases[] = {
      {SecurityLevel::Classical, "classical", "Classical", "Classical (Ed25519)", false},
      {SecurityLevel::Hybrid3, "hybrid3", "Hybrid3", "Hybrid Level 3 (Ed25519 + ML-DSA-65)", true},
      {SecurityLevel::Hybrid5, "hybrid5", "Hybrid5", "Hybrid Level 5 (Ed25519 + ML-DSA-87)", true},
  };
  // label is the text the loader writes in its log events; the json name is the form read from the
  // level member.
  for (const auto& c : cases) {
    EXPECT_EQ(security_level_json_name(c.level), c.json);
    EXPECT_EQ(security_level_short_name(c.level), c.short_name);
    EXPECT_EQ(security_level_label(c.level), c.label);
    EXPECT_EQ(is_quantum_safe(c.level), c.quantum_safe);
  }
}

}  // namespace
}  // namespace quor
