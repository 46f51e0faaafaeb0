/*
 * Builds an Ed25519 key from a 32-byte seed filled with one byte, so two signers with the same
 * fill byte hold the same key pair. It signs appcast messages with that key. base64_of encodes the
 * raw public key and each signature. document() signs the three fields joined by line feeds and
 * wraps them, with the signature and any notes, in a Json object that read_appcast can parse.
 */
#pragma once
// Signs appcast documents with a test key, as the update server's publisher would.
#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor::testing {

inline std::string base64_of(std::string_view bytes) {
  // Four output characters per started three-byte group, plus one for the NUL that EVP_EncodeBlock
  // writes. For example, 32 bytes give 4*11+1 = 45, of which the returned n = 44 are kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class AppcastSigner {
 public:
  explicit AppcastSigner(unsigned char seed_fill = 0x42) {
    std::array<unsigned char, 32> seed{};
    seed.fill(seed_fill);
    // For Ed25519 the raw private key is the 32-byte seed itself.
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &len);
    public_key_base64_ = base64_of(raw);
  }
  ~AppcastSigner() { EVP_PKEY_free(key_); }
  AppcastSigner(const AppcastSigner&) = delete;
  AppcastSigner& operator=(const AppcastSigner&) = delete;

  const std::string& public_key_base64() const { return public_key_base64_; }

  std::string signature_base64(std::string_view message) const {
    // Ed25519 signatures are always 64 bytes, which encode to 88 Base64 characters.
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 signs the whole message in one EVP_DigestSign call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return base64_of(sig);
  }

  // An appcast document signed over "version LF url LF sha256".
  Json document(std::string version, std::string url, std::string sha256,
                std::vector<std::string> notes = {}) const {
    std::string signature = signature_base64(version + "\n" + url + "\n" + sha256);
    JsonObject doc{{"version", Json(version)}, {"url", Json(url)}, {"sha256", Json(sha256)},
                   {"signature", Json(signature)}};
    if (!notes.empty()) {
      JsonArray items;
      // notes is taken by value, so moving each note out leaves the caller's vector untouched.
      for (auto& n : notes) items.emplace_back(std::move(n));
      doc.emplace_back("notes", Json(std::move(items)));
    }
    return Json(std::move(doc));
  }

 private:
  EVP_PKEY* key_ = nullptr;
  std::string public_key_base64_;
};

}  // namespace quor::testing
