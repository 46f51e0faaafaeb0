#include "desktop/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

std::optional<std::string> decoded(std::string_view text) {
  auto bytes = decode_base64_strict(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Strict, DecodesTheRfcVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decoded(text), std::string(bytes)) << text;
}

TEST(Base64Strict, RefusesAnythingButCanonicalText) {
  const std::string_view cases[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9v\nYmFy",  // line break
      "Zm9v YmFy",   // space
      " Zm9vYmFy",   // leading white space
      "Zm9vYmFy\n",  // trailing line feed
      "Zm9-YmFy",    // URL-safe alphabet
      "Zm9_YmFy",
      "Zg==Zg==",    // padding in the middle
      "Z===",        // three pad characters
      "====",
      "Zh==",        // unused bits set
      "Zm9=",
      std::string_view("Zm9v\0mFy", 8),
  };
  for (auto text : cases) EXPECT_FALSE(decode_base64_strict(text)) << text;
}

}  // namespace
}  // namespace quor
