/*
 * Checks the one-time-code pieces: HOTP and TOTP codes against the published RFC vectors, unpadded
 * base32, the provisioning URI and the secret taken back out of it, the filter for typed codes,
 * and the terminal line for a failed forget. TOTPStoreTest then drives TOTPStore over an in-memory
 * secret store and a fixed clock. It covers loading, the window of steps it accepts, one use per
 * step, enrolment and clearing. Each store test writes the secret under one key and sets the
 * clock's seconds before calling verify, because verify reads both.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/tests/lock_fakes.h"
#include "gui/totp.h"
#include "gui/totp_store.h"

namespace quor {
namespace {

using testing::FixedClock;
using testing::MemorySecretStore;

// Copies the text's bytes unchanged, so "12345678901234567890" becomes the twenty-byte ASCII
// secret that the RFC vectors use.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

const std::vector<uint8_t> rfc_secret = bytes("12345678901234567890");

TEST(Hotp, Rfc4226Vectors) {
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  // Counters 0 to 9 index the expected codes directly, and the counter is streamed on failure to
  // name the failing case.
  for (uint64_t counter = 0; counter < 10; ++counter)
    EXPECT_EQ(generate(rfc_secret, counter), expected[counter]) << counter;
}

TEST(Hotp, Rfc6238Sha1VectorsInSixDigits) {
  // The RFC's eight-digit codes, of which six digits remain.
  const struct {
    int64_t time;
    uint64_t step;
    const char* code;
  } cases[] = {
      {59, 0x1, "287082"},          {1111111109, 0x23523EC, "081804"}, {1111111111, 0x23523ED, "050471"},
      {1234567890, 0x273EF07, "005924"}, {2000000000, 0x3F940AA, "279037"}, {20000000000, 0x27BC86AA, "353130"},
  };
  for (const auto& c : cases) {
    // totp_step divides by 30 seconds with no offset: 1111111111 / 30 = 37037037, which is
    // 0x23523ED. The last time, 20000000000, needs a 64-bit type.
    EXPECT_EQ(totp_step(c.time), static_cast<int64_t>(c.step)) << c.time;
    EXPECT_EQ(generate(rfc_secret, c.step), c.code) << c.time;
  }
  // 29 and 30 pin the boundary, so a new step begins exactly on each multiple of 30.
  EXPECT_EQ(totp_step(29), 0);
  EXPECT_EQ(totp_step(30), 1);
}

TEST(Base32, Rfc4648VectorsWithoutPadding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},           {"f", "MY"},           {"fo", "MZXQ"},         {"foo", "MZXW6"},
               {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  // Each character carries five bits and there is no '=' padding: "f" is 8 bits and gives two
  // characters, and "foobar" is 48 bits and gives ten.
  for (const auto& c : cases) EXPECT_EQ(base32Encode(bytes(c.in)), c.out) << c.in;
  // 0xff 0x00 splits as 11111 11100 00000 0, with the last group filled with zeros, which gives
  // the alphabet indexes 31, 28, 0 and 0.
  EXPECT_EQ(base32Encode(std::vector<uint8_t>{0xff, 0x00}), "74AA");
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> secret(20);
    ASSERT_TRUE(system_random(secret));
    std::string text = base32Encode(secret);
    // Twenty random bytes are 160 bits, which is exactly 32 characters, and every character must
    // come from the base32 alphabet.
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << text;
  }
}

TEST(ProvisioningUri, ExactTextAndSecretTakenBack) {
  std::string uri = provisioning_uri(rfc_secret);
  EXPECT_EQ(uri,
            "otpauth://totp/quor%20Command%20Center?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
            "&issuer=quor&period=30&digits=6&algorithm=SHA1");
  // The secret is the text between "secret=" and the next "&". The cases below give empty text
  // when that "&" is absent, when the parameter is missing, or when its value is empty.
  EXPECT_EQ(secret_text_of_uri(uri), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  EXPECT_EQ(secret_text_of_uri("otpauth://x?secret=ABC"), "");  // no "&" after it
  EXPECT_EQ(secret_text_of_uri("otpauth://x?issuer=quor"), "");
  EXPECT_EQ(secret_text_of_uri("otpauth://x?secret=&issuer=quor"), "");
}

TEST(ForgetFailureLine, TheStoresTextReachesTheTerminalWithoutControls) {
  // A secret service of the account's own answers with escape sequences, C1
  // controls and a raw CSI byte.
  Error error("Cannot remove the secret \x1b]0;owned\x07",
              {"org.freedesktop.DBus.Error.Failed: \xC2\x9B" "2J\x9B" "31m\r\nid > /tmp/x"});
  // Each control character becomes one '?', whether it is a raw byte or a two-byte encoded C1
  // control. The parts are joined with ": " after the program's name, and the line ends in a
  // single newline.
  EXPECT_EQ(forget_failure_line(error),
            "quor-forget-two-factor: Cannot remove the secret ?]0;owned?: org.freedesktop.DBus.Error.Failed: "
            "?2J?31m??id > /tmp/x\n");
}

TEST(CodeCandidate, TrimsSpaceSeparatorsAndWantsSixCharactersThatReadAsAnInteger) {
  const struct {
    const char* typed;
    const char* candidate;  // nullptr: rejected
  } cases[] = {
      {"123456", "123456"},
      {"  123456\t\t", "123456"},
      {"\xC2\xA0" "123456" "\xE3\x80\x80", "123456"},          // no-break space, ideographic space
      {"\xE2\x80\x83" "012345" "\xE2\x80\xAF", "012345"},      // em space, narrow no-break space
      {"123456\n", nullptr},                                  // a line break is not trimmed
      {"\r\n123456", nullptr},
      {"\v123456", nullptr},
      {"12345", nullptr},
      {"1234567", nullptr},
      {"12a456", nullptr},
      {"abcdef", nullptr},
      {"", nullptr},
      {"      ", nullptr},
      {"123 456", nullptr},
      {"+12345", "+12345"},                                   // reads as an integer, never matches a code
      {"-12345", "-12345"},
      {"+-1234", nullptr},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", nullptr},  // full-width digits
  };
  for (const auto& c : cases) {
    // The trimmed text is kept only if it is six characters that read as an integer. A sign counts
    // as one of the six, so "+12345" passes and "+-1234" does not.
    auto got = code_candidate(c.typed);
    if (c.candidate == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.typed;
    } else {
      ASSERT_TRUE(got.has_value()) << c.typed;
      EXPECT_EQ(*got, c.candidate);
    }
  }
}

class TOTPStoreTest : public ::testing::Test {
 protected:
  // Writes straight to the key that TOTPStore reads, without going through enroll.
  void store_secret(const std::vector<uint8_t>& secret) {
    secrets.items[{"local.quor.totp", "primary"}] = secret;
  }
  // Always uses the RFC secret, so its codes match only after store_secret(rfc_secret).
  std::string code_at(int64_t step) { return generate(rfc_secret, static_cast<uint64_t>(step)); }

  MemorySecretStore secrets;
  FixedClock clock;
  // Declared after secrets and clock so both exist when it is built. The tests change
  // clock.seconds later and verify follows, so the clock is read at each call.
  TOTPStore totp{secrets, clock};
};

TEST_F(TOTPStoreTest, LoadTellsNoItemFromAFailingStore) {
  // There are three outcomes: ok with no value when the item is absent, ok with the bytes when it
  // is present, and an error carrying the store's message when loading fails. hasSecret is false
  // in both the absent and the failing case.
  auto none = totp.loadSecret();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(totp.hasSecret());

  store_secret(rfc_secret);
  auto some = totp.loadSecret();
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(**some, rfc_secret);
  EXPECT_TRUE(totp.hasSecret());

  secrets.fail_load = true;
  auto failed = totp.loadSecret();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "The keyring is locked");
  EXPECT_FALSE(totp.hasSecret());
}

TEST_F(TOTPStoreTest, AcceptsTheStepsBeforeAtAndAfterNowOnly) {
  store_secret(rfc_secret);
  // step is 37037037. A fresh store for each delta keeps a step accepted in one round from
  // blocking the next round.
  const int64_t step = 1111111111 / 30;
  for (int64_t delta : {-1, 0, 1}) {
    TOTPStore fresh{secrets, clock};
    // At 17 seconds into the step, codes for steps 37037036 through 37037038 all pass.
    clock.seconds = step * 30 + 17;
    EXPECT_TRUE(fresh.verify(code_at(step + delta))) << delta;
  }
  for (int64_t delta : {-3, -2, 2, 3}) {
    TOTPStore fresh{secrets, clock};
    // At the step's first second, a code two or more steps away fails in either direction.
    clock.seconds = step * 30;
    EXPECT_FALSE(fresh.verify(code_at(step + delta))) << delta;
  }
}

TEST_F(TOTPStoreTest, TypedTextIsTrimmedButALineBreakFails) {
  store_secret(rfc_secret);
  clock.seconds = 1234567890;
  std::string code = code_at(totp_step(clock.seconds));
  // A trailing newline is not trimmed, so the whole text fails, while spaces and tabs around the
  // code are trimmed.
  EXPECT_FALSE(totp.verify(code + "\n"));
  EXPECT_FALSE(totp.verify(code.substr(0, 5)));
  EXPECT_TRUE(totp.verify(" \t" + code + "  "));
}

TEST_F(TOTPStoreTest, MalformedTextIsRejectedWithoutAskingTheStore) {
  store_secret(rfc_secret);
  for (const char* typed : {"", "12345", "1234567", "abcdef"}) EXPECT_FALSE(totp.verify(typed)) << typed;
  // loads stays 0, so the shape of the text is checked before the secret is ever read.
  EXPECT_EQ(secrets.loads, 0);
}

TEST_F(TOTPStoreTest, AStepIsAcceptedOncePerRun) {
  store_secret(rfc_secret);
  const int64_t step = 2000000000 / 30;
  // step is 66666666, and the clock sits at its first second.
  clock.seconds = step * 30;
  EXPECT_TRUE(totp.verify(code_at(step)));
  EXPECT_FALSE(totp.verify(code_at(step)));      // the same code again
  EXPECT_FALSE(totp.verify(code_at(step - 1)));  // an older step, still in the window
  // Only a step later than the last accepted one is taken, and step+1 still falls inside the
  // window.
  EXPECT_TRUE(totp.verify(code_at(step + 1)));
  clock.seconds += 30;
  // The clock is now in step+1, and that step has already been used once.
  EXPECT_FALSE(totp.verify(code_at(step + 1)));
  EXPECT_TRUE(totp.verify(code_at(step + 2)));
}

TEST_F(TOTPStoreTest, NoSecretOrAFailingStoreNeverVerifies) {
  // 59 seconds is step 1, whose RFC code is 287082. The same code passes once the store can load
  // the secret.
  clock.seconds = 59;
  EXPECT_FALSE(totp.verify("287082"));
  store_secret(rfc_secret);
  secrets.fail_load = true;
  EXPECT_FALSE(totp.verify("287082"));
  secrets.fail_load = false;
  EXPECT_TRUE(totp.verify("287082"));
}

TEST_F(TOTPStoreTest, EnrollStoresTwentyRandomBytesAndGivesTheirUri) {
  auto uri = totp.enroll();
  ASSERT_TRUE(uri.has_value());
  const SecretBytes& stored = secrets.items.at({"local.quor.totp", "primary"});
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(*uri, provisioning_uri(stored));
}

TEST_F(TOTPStoreTest, EnrollingTwiceGivesTwoSecretsAndOnlyTheSecondVerifies) {
  clock.seconds = 1700000000;
  // 1700000000 / 30 gives step 56666666.
  const uint64_t step = static_cast<uint64_t>(totp_step(clock.seconds));
  ASSERT_TRUE(totp.enroll());
  SecretBytes first = secrets.items.at({"local.quor.totp", "primary"});
  EXPECT_TRUE(totp.verify(generate(first, step)));
  ASSERT_TRUE(totp.enroll());
  SecretBytes second = secrets.items.at({"local.quor.totp", "primary"});
  EXPECT_NE(first, second);
  // Two random secrets can share a six-digit code at one step, so the rejection is checked only
  // when their codes differ.
  if (generate(first, step) != generate(second, step)) {
    EXPECT_FALSE(totp.verify(generate(first, step)));
  }
  // The step used with the old secret does not block the new one's code.
  EXPECT_TRUE(totp.verify(generate(second, step)));
}

TEST_F(TOTPStoreTest, AFailedEnrolmentKeepsTheOldSecret) {
  store_secret(rfc_secret);
  secrets.fail_store = true;
  EXPECT_FALSE(totp.enroll().has_value());
  EXPECT_EQ(secrets.items.at({"local.quor.totp", "primary"}), rfc_secret);

  secrets.fail_store = false;
  // A random source that reports failure makes enroll return nothing and leaves the stored secret
  // as it was.
  TOTPStore no_random{secrets, clock, [](std::span<uint8_t>) { return false; }};
  EXPECT_FALSE(no_random.enroll().has_value());
  EXPECT_EQ(secrets.items.at({"local.quor.totp", "primary"}), rfc_secret);
}

TEST_F(TOTPStoreTest, ClearIgnoresAFailingStore) {
  store_secret(rfc_secret);
  totp.clear();
  EXPECT_FALSE(totp.hasSecret());
  store_secret(rfc_secret);
  secrets.fail_remove = true;
  // A failing remove keeps the item, and clear neither throws nor reports the failure; hasSecret
  // reflects what the store still holds.
  totp.clear();
  EXPECT_TRUE(totp.hasSecret());
}

}  // namespace
}  // namespace quor
