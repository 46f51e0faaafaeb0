#pragma once

#include <string>
#include <string_view>

namespace quor {

// Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD first).
// U+0130 becomes "i" followed by U+0307. Capital sigma always becomes U+03C3:
// the final form differs only in a non-ASCII code point, which no caller can
// tell apart.
std::string unicode_lower(std::string_view text);

}  // namespace quor
