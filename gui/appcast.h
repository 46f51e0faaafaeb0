#pragma once
// The signed appcast: a JSON object naming the newest release, its package
// and the package's SHA-256, signed with Ed25519 over "version LF url LF sha256".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

inline constexpr std::string_view kAppcastPath = "/releases/appcast.json";
// An appcast is a few hundred bytes; more is not read.
inline constexpr size_t kMaxAppcastBytes = 1 << 20;

struct Appcast {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;  // Base64 of 64 bytes
  std::vector<std::string> notes;
};

// A JSON object (members of one name only once) whose "version", "url",
// "sha256" and "signature" are strings; other members are ignored. "notes"
// counts only as an array of strings, else as empty.
std::optional<Appcast> read_appcast(std::string_view body);

// "version LF url LF sha256", the bytes the signature covers.
std::string appcast_signed_message(const Appcast& appcast);

// Whether the signature verifies against the Base64 public key. Both are
// read as strict Base64; a key that is not 32 bytes of a curve point fails.
bool appcast_signature_valid(const Appcast& appcast, std::string_view public_key_base64);

// "https://<host>/releases/appcast.json"; `host` may carry ":port".
std::string appcast_url(std::string_view update_server_host);

}  // namespace quor
