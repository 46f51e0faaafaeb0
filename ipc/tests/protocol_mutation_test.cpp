/*
 * Fuzzes decode_ipc_message with random edits to valid seed lines. For each line it accepts,
 * encoding and then decoding again must give an equal value.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipc/protocol.h"

namespace quor {
namespace {

// Damaged lines must never crash the decoder, and whatever it accepts must
// survive an encode/decode round trip unchanged.
TEST(DecodeMutations, NeverCrashAndRoundTrip) {
  const std::vector<std::string> seeds = {
      R"({"type":"register","server_id":"files","pid":4242,"session":"s"})",
      R"({"type":"audit","server_id":"f","method":"tools/call","tool_name":"rm","gate":"manifest","verdict":"blocked","timestamp":"2026-01-05T10:00:00+00:00","latency_ms":1.5})",
      R"(["audit","f","m",null,"g","v","t",null])",
      R"({"x":[1,{"y":"\u00e9\ud83d\ude00"}],"type":"policy_request","server_id":"a\"b"})",
      R"(["status"])",
  };
  // Edit characters: JSON punctuation, digits, the letters of true, false and null, a control
  // byte, DEL, a two-byte UTF-8 sequence and a byte that never appears in UTF-8.
  const std::string alphabet = "{}[],:\"\\ 0123456789.eE-+tfnul\x01\x7f\xc3\xa9\xff";
  // A fixed seed makes every run try the same lines, so a failure repeats.
  std::mt19937 rng(20260105);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = seeds[pick(seeds.size())];
    // Each line gets one to three edits: replace a byte, insert one, erase up to four, or
    // duplicate up to 15 following bytes in place.
    size_t edits = 1 + pick(3);
    for (size_t e = 0; e < edits && !line.empty(); ++e) {
      size_t at = pick(line.size());
      switch (pick(4)) {
        case 0: line[at] = alphabet[pick(alphabet.size())]; break;
        case 1: line.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 2: line.erase(at, 1 + pick(4)); break;
        case 3: line.insert(at, line.substr(at, pick(16))); break;
      }
    }
    auto decoded = decode_ipc_message(line);
    if (!decoded.ok()) {
      // A rejection must still carry a message.
      EXPECT_FALSE(decoded.error().message().empty()) << line;
      continue;
    }
    ++accepted;
    std::string encoded = encode_ipc_message(*decoded);
    auto again = decode_ipc_message(encoded);
    ASSERT_TRUE(again.ok()) << line << " -> " << encoded << ": " << again.error().message();
    EXPECT_EQ(*again, *decoded) << line << " -> " << encoded;
  }
  // The mutations must leave some lines valid, or the round trip went untested.
  EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace quor
