#pragma once
// One-time codes of the two-factor lock: HOTP (RFC 4226) with HMAC-SHA1 and six
// digits, counted in 30-second steps from the Unix epoch (RFC 6238), and the
// texts handed to an authenticator app.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quor {

inline constexpr int64_t totp_period_seconds = 30;

// The six-digit code of `secret` for `counter`, with leading zeros.
std::string generate(std::span<const uint8_t> secret, uint64_t counter);

// The time step of a Unix time: floor(seconds / 30).
int64_t totp_step(int64_t unix_seconds);

// RFC 4648 base32, upper case, without "=" padding.
std::string base32Encode(std::span<const uint8_t> bytes);

// "otpauth://totp/quor%20Command%20Center?secret=<base32>&issuer=quor&period=30&digits=6&algorithm=SHA1"
std::string provisioning_uri(std::span<const uint8_t> secret);

// The secret's text in a provisioning URI: after "secret=" up to the next "&";
// empty when there is none.
std::string secret_text_of_uri(std::string_view uri);

// The typed text with spaces, tabs and other space separators (not line
// breaks) removed from both ends, when it is six characters that read as a
// decimal integer; otherwise nothing.
std::optional<std::string> code_candidate(std::string_view typed);

}  // namespace quor
