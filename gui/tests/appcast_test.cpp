/*
 * Tests read_appcast and appcast_signature_valid. read_appcast parses an appcast JSON body into
 * version, url, sha256, signature and optional notes. appcast_signature_valid checks the signature
 * over appcast_signed_message against a Base64 Ed25519 public key. Documents come from
 * AppcastSigner and are then changed one field at a time, to show which changes break the
 * signature and which keys are refused. appcast_url is checked for the address it builds from a
 * host.
 */
#include "gui/appcast.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "gui/tests/appcast_signer.h"

namespace quor {
namespace {

using testing::AppcastSigner;

const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUrl = "https://updates.example/releases/quor-2.0.0.deb";

// Unknown keys such as "extra" are ignored. The signed message is the three fields joined by
// single line feeds, with none at the end.
TEST(ReadAppcast, TakesTheFourStringsAndTheNotes) {
  AppcastSigner signer;
  Json doc = signer.document("2.0.0", kUrl, kSha, {"Faster start", "Fewer prompts"});
  doc.set("extra", Json(JsonArray{Json(1)}));
  auto appcast = read_appcast(to_json(doc));
  ASSERT_TRUE(appcast);
  EXPECT_EQ(appcast->version, "2.0.0");
  EXPECT_EQ(appcast->url, kUrl);
  EXPECT_EQ(appcast->sha256, kSha);
  EXPECT_EQ(appcast->notes, (std::vector<std::string>{"Faster start", "Fewer prompts"}));
  EXPECT_EQ(appcast_signed_message(*appcast), "2.0.0\n" + kUrl + "\n" + kSha);
}

// A notes value of the wrong shape still leaves the document readable, with no notes, instead of
// refusing it.
TEST(ReadAppcast, NotesThatAreNotAllStringsCountAsNone) {
  const char* cases[] = {R"("notes": "one")", R"("notes": ["a", 2])", R"("notes": null)", R"("notes": {})"};
  for (const char* notes : cases) {
    std::string body = std::string(R"({"version":"1","url":"u","sha256":"s","signature":"x",)") + notes + "}";
    auto appcast = read_appcast(body);
    ASSERT_TRUE(appcast) << body;
    EXPECT_TRUE(appcast->notes.empty()) << body;
  }
}

TEST(ReadAppcast, RefusesDocumentsWithoutTheFourStrings) {
  // Each body is empty, is not an object, lacks a signed string, holds one of the wrong type, has
  // text after the object, has a trailing comma or repeats a key; every one must give no appcast.
  const char* cases[] = {
      "",
      "[]",
      R"("text")",
      R"({"url":"u","sha256":"s","signature":"x"})",
      R"({"version":"1","sha256":"s","signature":"x"})",
      R"({"version":"1","url":"u","signature":"x"})",
      R"({"version":"1","url":"u","sha256":"s"})",
      R"({"version":1,"url":"u","sha256":"s","signature":"x"})",
      R"({"version":"1","url":null,"sha256":"s","signature":"x"})",
      R"({"version":"1","url":"u","sha256":["s"],"signature":"x"})",
      R"({"version":"1","url":"u","sha256":"s","signature":true})",
      R"({"version":"1","url":"u","sha256":"s","signature":"x"} trailing)",
      R"({"version":"1","url":"u","sha256":"s","signature":"x",})",
      // two values for one signed field
      R"({"version":"1","version":"9","url":"u","sha256":"s","signature":"x"})",
  };
  for (const char* body : cases) EXPECT_FALSE(read_appcast(body)) << body;
}

// One change to a freshly signed document, and whether the signature must still hold after it.
struct SignatureCase {
  const char* name;
  std::function<void(Json&)> change;
  bool valid;
};

// Notes lie outside the signed message, so changing or removing them keeps the signature valid.
// The checksum is signed as exact text, so the same digits in upper case fail. The signature must
// be exactly the 88 Base64 characters of one 64-byte signature, with no whitespace anywhere.
TEST(AppcastSignature, CoversVersionUrlAndChecksumButNotTheNotes) {
  AppcastSigner signer;
  AppcastSigner other(0x07);
  const SignatureCase cases[] = {
      {"as signed", [](Json&) {}, true},
      {"notes changed", [](Json& d) { d.set("notes", Json(JsonArray{Json("Something else")})); }, true},
      {"notes removed", [](Json& d) { d.set("notes", Json()); }, true},
      {"version changed", [](Json& d) { d.set("version", Json("2.0.1")); }, false},
      {"url changed", [](Json& d) { d.set("url", Json(kUrl + "x")); }, false},
      {"sha256 changed", [](Json& d) { d.set("sha256", Json("0" + kSha.substr(1))); }, false},
      {"sha256 in upper case", [](Json& d) {
         std::string upper = d.find("sha256")->as_string();
         for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
         d.set("sha256", Json(upper));
       }, false},
      {"signature with a line break", [](Json& d) {
         std::string s = d.find("signature")->as_string();
         // Splits the 88 characters into two lines of 44; a reader that skipped whitespace would
         // accept this.
         d.set("signature", Json(s.substr(0, 44) + "\n" + s.substr(44)));
       }, false},
      {"signature with a trailing line break", [](Json& d) {
         d.set("signature", Json(d.find("signature")->as_string() + "\n"));
       }, false},
      {"signature too short", [](Json& d) {
         // 84 characters decode to 63 bytes, one short of a signature.
         d.set("signature", Json(d.find("signature")->as_string().substr(0, 84)));
       }, false},
      {"signature not Base64", [](Json& d) {
         std::string s = d.find("signature")->as_string();
         // '*' is outside the Base64 alphabet.
         s[10] = '*';
         d.set("signature", Json(s));
       }, false},
      {"signature of another key", [&](Json& d) {
         // Right message, wrong key: the signature is well formed but made from the 0x07 seed.
         d.set("signature", Json(other.signature_base64("2.0.0\n" + kUrl + "\n" + kSha)));
       }, false},
      {"signature of the message with a final line feed", [&](Json& d) {
         // Same key, but the message carries an extra final line feed, so only the exact message
         // bytes verify.
         d.set("signature", Json(signer.signature_base64("2.0.0\n" + kUrl + "\n" + kSha + "\n")));
       }, false},
      {"empty signature", [](Json& d) { d.set("signature", Json("")); }, false},
  };
  for (const auto& c : cases) {
    // A new document for each case, so one case's change never carries into the next.
    Json doc = signer.document("2.0.0", kUrl, kSha, {"Faster start"});
    c.change(doc);
    auto appcast = read_appcast(to_json(doc));
    // Every change keeps the four strings, so parsing must succeed and only the signature check
    // differs.
    ASSERT_TRUE(appcast) << c.name;
    EXPECT_EQ(appcast_signature_valid(*appcast, signer.public_key_base64()), c.valid) << c.name;
  }
}

TEST(AppcastSignature, FailsForAKeyThatIsNotUsable) {
  AppcastSigner signer;
  auto appcast = read_appcast(to_json(signer.document("2.0.0", kUrl, kSha)));
  ASSERT_TRUE(appcast);
  const std::string key = signer.public_key_base64();
  // The public key is 44 Base64 characters. Each case breaks its length or alphabet, swaps the
  // final '=' for a line feed, gives 32 bytes that are not a curve point, or names another key.
  // All must give false.
  const std::string cases[] = {
      "",                                            // no key built in
      key.substr(0, 40),                             // too short
      key + "AAAA",                                  // 35 bytes
      " " + key.substr(1),                           // not Base64
      key.substr(0, 43) + "\n",
      testing::base64_of(std::string("\x02", 1) + std::string(31, '\0')),  // y = 2: no point
      AppcastSigner(0x07).public_key_base64(),       // another key
  };
  for (const auto& k : cases) EXPECT_FALSE(appcast_signature_valid(*appcast, k)) << k;
}

TEST(AppcastUrl, IsHttpsOnTheUpdateServer) {
  EXPECT_EQ(appcast_url("updates.example"), "https://updates.example/releases/appcast.json");
  EXPECT_EQ(appcast_url("127.0.0.1:8443"), "https://127.0.0.1:8443/releases/appcast.json");
}

}  // namespace
}  // namespace quor
