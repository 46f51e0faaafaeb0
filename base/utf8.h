#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 but for surrogates encoded as such (ED A0 80 to ED BF BF), as
// a lone surrogate escape reads under JsonReadOptions::lone_surrogates; the
// JSON writer writes them back as escapes.
bool is_generalized_utf8(std::string_view bytes);

// Length of the longest prefix made of whole valid UTF-8 sequences: where an
// invalid or cut-off sequence starts, else the size.
size_t valid_utf8_prefix(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at bytes[i], or 0 when none
// does there.
size_t utf8_sequence_length(std::string_view bytes, size_t i);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text as it may reach a terminal: every C0 and C1 control character
// (U+0000-U+001F, U+007F-U+009F), every format character (Unicode category
// Cf: bidi controls such as U+202E, zero-width characters, U+FEFF, tags),
// every default-ignorable code point (Hangul fillers, variation selectors),
// U+2028 and U+2029, and every maximal invalid subpart of UTF-8 (a lone
// 0x9B, which some terminals read as CSI, among them) becomes "?".
std::string printable_text(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value (no surrogates).
void append_utf8(std::string& out, uint32_t code_point);

bool is_unicode_white_space(uint32_t code_point);

// Removes Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quor
