/*
 * Validates, repairs and filters UTF-8 by walking it one sequence at a time. scan_sequence judges
 * the sequence at a position and returns its length, or the negated length of the maximal invalid
 * subpart to skip. Each walker advances by that amount, and decode_at turns a sequence it accepted
 * into a code point. valid_utf8_prefix adds word-at-a-time skipping over ASCII, and
 * is_generalized_utf8 resumes it past each encoded surrogate.
 */
#include "base/utf8.h"

#include <cstring>

namespace quor {

namespace {

// Length of the valid sequence starting at s[i], or the length of the maximal
// invalid subpart (at least 1) negated.
int scan_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and bytes above F4 start no sequence. The narrowed second-byte ranges reject overlong
  // forms after E0 and F0, surrogates after ED, and code points above U+10FFFF after F4.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // Returning -k skips the lead byte and the k-1 continuation bytes already accepted: E2 82
    // followed by A gives -2.
    if (i + k >= s.size()) return -k;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return -k;
  }
  return need + 1;
}

uint32_t decode_at(std::string_view s, size_t i, int len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1: return b(i);
    // Assumes a sequence scan_sequence accepted: the lead keeps its payload bits and each
    // continuation byte its low six, so C3 A9 gives 0xE9.
    case 2: return ((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    case 3: return ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    default:
      return ((b(i) & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
             (b(i + 3) & 0x3Fu);
  }
}

// Characters that reorder, hide or break text on a terminal: every format
// character (general category Cf as of Unicode 15, the bidi controls among
// them), every default-ignorable code point (Default_Ignorable_Code_Point as
// of Unicode 15: fillers, variation selectors and the ranges kept for more of
// them, which a terminal draws as nothing) and the line and paragraph
// separators.
constexpr struct {
  uint32_t first, last;
} kInvisibleRanges[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool is_shown_as_question_mark(uint32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  // Below U+00AD, where the first range starts, only controls are replaced, so most text skips the
  // table scan.
  if (c < 0xAD) return false;
  for (const auto& range : kInvisibleRanges)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII 64 bytes at a time: the relay checks every byte it relays.
    if (i + 64 <= n) {
      uint64_t w[8];
      std::memcpy(w, bytes.data() + i, 64);
      // ORing the eight words keeps every high bit set in any of the 64 bytes, so one mask test
      // shows they are all ASCII; memcpy reads unaligned words without breaking aliasing rules.
      uint64_t any = ((w[0] | w[1]) | (w[2] | w[3])) | ((w[4] | w[5]) | (w[6] | w[7]));
      if ((any & 0x8080808080808080ULL) == 0) {
        i += 64;
        continue;
      }
    }
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    int len = scan_sequence(bytes, i);
    // i is where the first invalid or cut-off sequence begins.
    if (len < 0) return i;
    i += static_cast<size_t>(len);
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

bool is_generalized_utf8(std::string_view bytes) {
  // Resumes after each invalid spot, which must be exactly an encoded surrogate: ED, then A0 to
  // BF, then a continuation byte. Anything else fails.
  for (size_t i = valid_utf8_prefix(bytes); i < bytes.size(); i += valid_utf8_prefix(bytes.substr(i))) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (i + 2 >= bytes.size() || b(i) != 0xED || b(i + 1) < 0xA0 || b(i + 1) > 0xBF || b(i + 2) < 0x80 || b(i + 2) > 0xBF)
      return false;
    i += 3;
  }
  return true;
}

size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  if (i >= bytes.size()) return 0;
  int n = scan_sequence(bytes, i);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    int n = scan_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // One U+FFFD per maximal invalid subpart, so E2 82 41 becomes U+FFFD followed by A.
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string printable_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    int n = scan_sequence(bytes, i);
    if (n <= 0) {
      // An invalid subpart becomes a single ? however many bytes it spans.
      out += '?';
      i += static_cast<size_t>(-n);
      continue;
    }
    uint32_t c = decode_at(bytes, i, n);
    if (is_shown_as_question_mark(c))
      out += '?';
    else
      out.append(bytes.substr(i, static_cast<size_t>(n)));
    i += static_cast<size_t>(n);
  }
  return out;
}

// 0xE9 takes the two-byte branch: C0|3 and 80|0x29 give C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    int n = scan_sequence(text, start);
    // Stops at the first byte that is not valid UTF-8 as well as at the first non-white-space
    // character.
    if (n <= 0 || !is_unicode_white_space(decode_at(text, start, n))) break;
    start += static_cast<size_t>(n);
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    int n = scan_sequence(text, k);
    if (n <= 0 || k + static_cast<size_t>(n) != end || !is_unicode_white_space(decode_at(text, k, n))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

}  // namespace quor
