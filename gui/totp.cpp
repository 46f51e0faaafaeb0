#include "gui/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace quor {

std::string generate(std::span<const uint8_t> secret, uint64_t counter) {
  std::array<uint8_t, 8> message{};
  for (int i = 7; i >= 0; --i) {
    message[static_cast<size_t>(i)] = static_cast<uint8_t>(counter & 0xff);
    counter >>= 8;
  }
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned mac_size = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const uint8_t empty_key = 0;
  HMAC(EVP_sha1(), secret.empty() ? &empty_key : secret.data(), static_cast<int>(secret.size()), message.data(),
       message.size(), mac.data(), &mac_size);
  size_t offset = mac[19] & 0x0f;
  uint32_t number = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                    (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  std::string code = std::to_string(number % 1000000);
  return std::string(6 - code.size(), '0') + code;
}

int64_t totp_step(int64_t unix_seconds) {
  int64_t step = unix_seconds / totp_period_seconds;
  if (unix_seconds % totp_period_seconds < 0) --step;
  return step;
}

std::string base32Encode(std::span<const uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += alphabet[(buffer >> bits) & 0x1f];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 0x1f];
  return out;
}

std::string provisioning_uri(std::span<const uint8_t> secret) {
  return "otpauth://totp/quor%20Command%20Center?secret=" + base32Encode(secret) +
         "&issuer=quor&period=30&digits=6&algorithm=SHA1";
}

std::string secret_text_of_uri(std::string_view uri) {
  size_t start = uri.find("secret=");
  if (start == std::string_view::npos) return {};
  start += 7;
  size_t end = uri.find('&', start);
  if (end == std::string_view::npos) return {};
  return std::string(uri.substr(start, end - start));
}

namespace {

// Length of the space separator or tab that starts at `text[i]`, else 0.
size_t space_at(std::string_view t, size_t i) {
  auto byte = [&](size_t k) -> uint8_t { return k < t.size() ? static_cast<uint8_t>(t[k]) : uint8_t{0}; };
  uint8_t b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
  if (b0 == 0x09 || b0 == 0x20) return 1;
  if (b0 == 0xC2 && b1 == 0xA0) return 2;                                   // U+00A0
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                     // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) return 3;  // U+2000..200A, U+202F
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                     // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                     // U+3000
  return 0;
}

// Length of the space separator or tab that ends at `text[end - 1]`, else 0.
size_t space_before(std::string_view t, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(t, end - len) == len) return len;
  return 0;
}

}  // namespace

std::optional<std::string> code_candidate(std::string_view typed) {
  size_t begin = 0, end = typed.size();
  while (begin < end) {
    size_t n = space_at(typed, begin);
    if (n == 0 || begin + n > end) break;
    begin += n;
  }
  while (end > begin) {
    size_t n = space_before(typed, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  std::string_view text = typed.substr(begin, end - begin);
  if (text.size() != 6) return std::nullopt;
  size_t first_digit = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  for (size_t i = first_digit; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  return std::string(text);
}

}  // namespace quor
