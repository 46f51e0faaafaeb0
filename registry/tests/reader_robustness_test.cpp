// The manifest and signature readers take files anyone with write access to
// the registry can shape: mutated inputs must give a value or a message,
// never a crash (the sanitizer build watches for the rest).
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "registry/manifest.h"
#include "registry/signature_files.h"
#include "registry/tests/registry_test_support.h"

namespace quor {
namespace {

// Applies one to four random edits, each to the text as left by the earlier ones: overwrite a
// byte, erase up to 15 characters, insert one of kPieces, or insert a copy of up to 23 characters
// taken from the text itself.
std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string kPieces[] = {"[", "]", "{", "}", "\"", ",", "=", "\n", "[[", "]]", ".", "null",
                                        "-1", "256", "\xFF", "\\u", "{\"a\":", "= {", "fs_read", "paths"};
  int edits = 1 + static_cast<int>(rng() % 4);
  // Stops once the text is empty, since rng() % text.size() would then divide by zero.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text[at] = static_cast<char>(rng() % 256); break;
      case 1: text.erase(at, rng() % 16); break;
      case 2: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      default: text.insert(at, text.substr(rng() % text.size(), rng() % 24)); break;
    }
  }
  return text;
}

// A fixed seed per call keeps the 1500 mutants reproducible. The unmutated text must parse first,
// so every mutant starts from valid input.
template <class Parse>
void survive_mutations(const std::string& seed_text, Parse parse, unsigned seed) {
  std::mt19937 rng(seed);
  ASSERT_TRUE(parse(seed_text).ok());
  for (int i = 0; i < 1500; ++i) {
    std::string text = mutate(seed_text, rng);
    auto result = parse(text);
    // A rejected mutant must carry a non-empty message and is printed if it does not. A successful
    // parse is accepted without further checks.
    if (!result.ok()) {
      EXPECT_FALSE(result.error().empty()) << text;
    }
  }
}

TEST(ReaderRobustnessTest, MutatedFilesGiveAValueOrAMessage) {
  const std::string dir = std::string(QUOR_TESTDATA_DIR) + "/registry/";
  // The added table array and env section give the mutations more structure to break; 15 below is
  // the length of "capabilities = ".
  std::string manifest = registry_testing::read_file(dir + "echo-classical/manifest.toml") +
                         "[[capabilities]]\nenv_var = { keys = [\"A\"] }\n[env]\nX = \"y\"\n";
  // The capabilities array above and the sections below cannot share one file.
  manifest.replace(manifest.find("capabilities = "), 15, "caps_unused = ");
  survive_mutations(manifest, [](const std::string& t) { return parse_manifest(t); }, 1);
  survive_mutations(registry_testing::read_file(dir + "echo-classical/signature.json"),
                    [](const std::string& t) { return parse_skill_signature(t); }, 2);
  // The hybrid seed has a fractional-second time with a negative offset, null pq_sig and
  // key_expires, and short byte arrays, so it parses without any real key material.
  std::string hybrid = "{\"level\":\"hybrid3\",\"skill_hash\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,"
           "24,25,26,27,28,29,30,31],\"skill_hash_sha3\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,"
           "22,23,24,25,26,27,28,29,30,31],\"classical_sig\":[1,2],\"classical_key\":[3],\"pq_sig\":null,"
           "\"pq_key\":[4,5],\"signed_at\":\"2026-03-01T09:30:00.5-07:00\",\"key_expires\":null,\"publisher\":\"p\"}";
  survive_mutations(hybrid, [](const std::string& t) { return parse_hybrid_signature(t); }, 3);
}

}  // namespace
}  // namespace quor
