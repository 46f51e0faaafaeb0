/*
 * Parses and checks a signed release description. read_appcast turns the JSON body into an
 * Appcast, appcast_signed_message rebuilds the exact bytes the signature covers,
 * appcast_signature_valid checks those bytes against a Base64 Ed25519 key, and appcast_url gives
 * the address to fetch. A parsed Appcast carries its signature unchecked: only
 * appcast_signature_valid ties version, url and sha256 to the key.
 */
#include "gui/appcast.h"

#include "base/json.h"
#include "desktop/base64.h"
#include "registry/ed25519.h"

namespace quor {

std::optional<Appcast> read_appcast(std::string_view body) {
  // Duplicate members are refused: which of two "version"s counts must never
  // be a question.
  auto doc = parse_json(body, JsonReadOptions{.reject_duplicate_keys = true});
  if (!doc || !doc->is_object()) return std::nullopt;
  Appcast appcast;
  // All four members are required; one that is missing or not a string refuses the whole document.
  const std::pair<std::string_view, std::string*> required[] = {
      {"version", &appcast.version},
      {"url", &appcast.url},
      {"sha256", &appcast.sha256},
      {"signature", &appcast.signature},
  };
  for (const auto& [key, field] : required) {
    const Json* value = doc->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    *field = value->as_string();
  }
  // "notes" is optional and never refuses the document: one non-string item empties the list, so
  // ["a", 3] gives no notes, and an absent or non-array "notes" leaves the default empty vector.
  if (const Json* notes = doc->find("notes"); notes != nullptr && notes->is_array()) {
    std::vector<std::string> items;
    for (const Json& item : notes->as_array()) {
      if (!item.is_string()) {
        items.clear();
        break;
      }
      items.push_back(item.as_string());
    }
    appcast.notes = std::move(items);
  }
  return appcast;
}

std::string appcast_signed_message(const Appcast& appcast) {
  // For example, version "1.2", url "u" and sha256 "h" give "1.2\nu\nh"; "notes" is not covered by
  // the signature.
  return appcast.version + "\n" + appcast.url + "\n" + appcast.sha256;
}

bool appcast_signature_valid(const Appcast& appcast, std::string_view public_key_base64) {
  auto key = decode_base64_strict(public_key_base64);
  auto signature = decode_base64_strict(appcast.signature);
  if (!key || !signature) return false;
  // The key must decode to exactly 32 bytes that form a valid curve point before any verification
  // is tried.
  if (key->size() != kEd25519PublicKeySize || !ed25519_key_decodes(*key)) return false;
  std::string message = appcast_signed_message(appcast);
  return ed25519_verify(*key, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
                        *signature);
}

std::string appcast_url(std::string_view update_server_host) {
  return "https://" + std::string(update_server_host) + std::string(kAppcastPath);
}

}  // namespace quor
