/*
 * Implements the Json accessors and the reader. JsonReader keeps a byte position plus line and
 * line-start counters; only advance() and skip_white_space() move the counters, and error() and
 * peek_error() turn them into columns. read_value() recurses into containers, checking the depth
 * limit through enter() first. skip_value() walks the same grammar with an explicit stack, so
 * unwanted parts are checked without being built. find_json_member() uses both to pull one member
 * from a top-level object. Strings are scanned in vectorised runs of plain bytes and copied in
 * pieces between escapes.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"

namespace quor {
namespace {

// How many elements an array that starts at `pos` (just after its `[`) will
// hold when it is a flat run of numbers and literals, such as a byte string
// written as integers; 0 when that is not plain from a quick look. Growing such
// an array one element at a time moves and re-touches most of its memory
// several times over, which dominated reading large signature files. Only an
// allocation hint: the array is still read and checked element by element.
size_t scalar_run_hint(std::string_view text, size_t pos) {
  // Counts commas up to the first `]`. For "1,2,3]" there are 2 commas and 6 bytes through the
  // bracket, so min(3, 6 / 2) gives 3.
  size_t commas = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',') {
      ++commas;
    } else if (c == ']') {
      // Every element needs at least one byte besides its comma, so the hint
      // never exceeds what the text could hold.
      return std::min(commas + 1, (i - pos + 1) / 2);
    } else if (c == '[' || c == '{' || c == '"' || c == '}') {
      return 0;
    }
  }
  // Text that ends without a `]` gives no hint; read_value() then reports the missing bracket
  // itself.
  return 0;
}

// Sixteen bytes compared at once through the compilers' portable vector
// types (SSE2 or NEON underneath): large string values dominate long lines.
typedef signed char Bytes16 __attribute__((vector_size(16)));

// Nonzero in the bytes of the block that may end a plain run of a string: a
// quote, a backslash, a control character or (negative as a signed char) a
// byte outside ASCII.
inline Bytes16 string_stops(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  // Each comparison gives all bits set in a matching lane and zero elsewhere. The `< 0x20` test is
  // signed, so bytes 0x80 and above, negative as signed char, match too.
  return (v == '"') | (v == '\\') | (v < 0x20);
}

// The 16 lanes are read as two 64-bit words; any nonzero lane makes their OR nonzero.
inline bool any_byte(Bytes16 v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, 16);
  return (halves[0] | halves[1]) != 0;
}

// The first position from `pos` on that is not a plain string byte.
size_t plain_run_end(std::string_view text, size_t pos) {
  const char* p = text.data();
  const size_t n = text.size();
  // Four blocks are ORed, so one test covers 64 bytes. The loop stops at the first window holding
  // any stop byte, and the 16-byte and single-byte loops below find the exact position inside it.
  while (pos + 64 <= n) {
    const char* q = p + pos;
    if (any_byte(string_stops(q) | string_stops(q + 16) | string_stops(q + 32) | string_stops(q + 48))) break;
    pos += 64;
  }
  while (pos + 16 <= n && !any_byte(string_stops(p + pos))) pos += 16;
  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(p[pos]);
    // The same stop test done unsigned, so this loop ends where the vector loops would.
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos;
  }
  return pos;
}

}  // namespace

// Integers above 2^53 may lose precision here. A non-number reaches std::get<double>, which throws
// std::bad_variant_access.
double Json::as_double() const {
  switch (type()) {
    case Type::UInt: return static_cast<double>(std::get<uint64_t>(v_));
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    default: return std::get<double>(v_);
  }
}

const Json* Json::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

// The const lookup is reused; this object is non-const, so writing through the returned pointer is
// allowed.
Json* Json::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

// Only the first member of a repeated name is replaced. On a non-object, find() returns null and
// as_object() then throws std::bad_variant_access.
Json& Json::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  auto& obj = as_object();
  obj.emplace_back(std::move(key), std::move(value));
  return obj.back().second;
}

std::string json_unexpected_text(const Json& value) {
  switch (value.type()) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return std::string("boolean `") + (value.as_bool() ? "true" : "false") + "`";
    case Json::Type::UInt: return "integer `" + std::to_string(value.as_uint()) + "`";
    case Json::Type::Int: return "integer `" + std::to_string(value.as_int()) + "`";
    case Json::Type::Float: return "floating point `" + format_json_float(value.as_double()) + "`";
    // The string goes into the message as it is, without escaping.
    case Json::Type::String: return "string \"" + value.as_string() + "\"";
    case Json::Type::Array: return "sequence";
    case Json::Type::Object: return "map";
  }
  return "value";
}

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReader::JsonReader(std::string_view text, JsonReadOptions options) : text_(text), options_(options) {}

// Code that moves pos_ directly skips only bytes that hold no line feed: numbers, escapes, and
// plain string runs, where a raw line feed is an error. So line_ stays correct.
void JsonReader::advance() {
  if (pos_ < text_.size()) {
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
}

// The separator byte is consumed whatever it is. "]" with close ']' gives false, ", 3" gives true
// with the reader before the 3, and ", ]" or any other byte gives none.
std::optional<bool> JsonReader::next_item(int close) {
  int n = peek();
  advance();
  if (n == close) return false;
  if (n != ',' || peek() == close) return std::nullopt;
  return true;
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    } else if (c == '\r') {
      // A CR before an LF adds no line, since the LF counts it. A lone CR adds no line either, but
      // it sets saw_line_separator_.
      if (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n') saw_line_separator_ = true;
    } else if (c != ' ' && c != '\t') {
      break;
    }
    ++pos_;
  }
}

int JsonReader::peek() {
  skip_white_space();
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

bool JsonReader::at_end() { return peek() < 0; }

// The column counts bytes, not characters, from the line start to the current position. After the
// third byte of a line is consumed, the column is 3.
JsonError JsonReader::error(std::string message) const {
  return JsonError{std::move(message), line_, pos_ - line_start_};
}

JsonError JsonReader::peek_error(std::string message) {
  size_t col = pos_ - line_start_;
  // The column points at the unread byte, one past error()'s column, except at the end of the
  // text.
  if (pos_ < text_.size()) ++col;
  return JsonError{std::move(message), line_, col};
}

Result<void, JsonError> JsonReader::enter(size_t depth) {
  // With the default max_depth of 127, depth 126 may still enter, giving 127 levels, and depth 127
  // fails.
  if (depth + 1 > options_.max_depth) {
    return fail(peek_error("recursion limit exceeded"));
  }
  return {};
}

Result<Json, JsonError> JsonReader::read_literal(std::string_view word, Json value) {
  for (char expected : word) {
    // "nul" at the end of the text is an EOF error; "nulx" fails with "expected ident" at the x.
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    if (text_[pos_] != expected) return fail(peek_error("expected ident"));
    advance();
  }
  return value;
}

Result<Json, JsonError> JsonReader::read_number() {
  size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  // Number bytes are never line feeds, so the position moves without advance().
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  auto skip_digits = [&] {
    while (digit()) ++pos_;
  };
  if (!digit()) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    return fail(peek_error("invalid number"));
  }
  // A leading zero ends the integer part: "0" and "0.5" pass, while "01" fails at the 1.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit()) return fail(peek_error("invalid number"));
  } else {
    skip_digits();
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!digit()) {
      if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      return fail(peek_error("invalid number"));
    }
    skip_digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) {
      if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
      return fail(peek_error("invalid number"));
    }
    skip_digits();
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Negative text is parsed as int64_t, the rest as uint64_t. A value that does not fit falls
  // through to the double path, so 18446744073709551616 reads as a float. "-0" reads as unsigned
  // 0, because the Json constructor stores non-negative values as unsigned.
  if (!is_float) {
    if (negative) {
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return Json(v);
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return Json(v);
    }
    // Integers beyond 64 bits read as floats.
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // The sign of the exponent tells underflow from overflow. "1e-400" reads as 0.0 and "-1e-400" as
  // -0.0, while "1e400" is an error, or an infinity when infinite_numbers is set.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is an error.
    bool tiny = false;
    for (const char* p = first; p < last; ++p) {
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < last && p[1] == '-';
        break;
      }
    }
    if (tiny) return Json(negative ? -0.0 : 0.0);
    if (!options_.infinite_numbers) return fail(error("number out of range"));
    return Json(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return fail(error("number out of range"));
  return Json(d);
}

Result<std::string, JsonError> JsonReader::read_string() {
  std::string out;
  if (auto r = scan_string(&out); !r) return fail(std::move(r).error());
  return out;
}

Result<void, JsonError> JsonReader::scan_string(std::string* out) {
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail(peek_error("expected string"));
  advance();
  auto hex4 = [&](uint32_t& v) -> bool {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return false;
      v = v * 16 + d;
      advance();
    }
    return true;
  };
  // Bytes from `kept` on are copied in one piece when an escape or the end
  // of the string is reached; valid UTF-8 does not interrupt a run.
  size_t kept = pos_;
  // Appends the pending run from `kept` up to, but not including, pos_. It is called before an
  // escape and at the closing quote; nothing is copied when `out` is null.
  auto keep = [&] {
    if (out != nullptr) out->append(text_.data() + kept, pos_ - kept);
  };
  while (true) {
    // The run ends at a quote, a backslash, a control byte or a non-ASCII byte, and each case
    // below handles one of these.
    pos_ = plain_run_end(text_, pos_);
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      keep();
      advance();
      return {};
    }
    if (c < 0x20) {
      advance();
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      size_t len = utf8_sequence_length(text_, pos_);
      if (len == 0) {
        advance();
        return fail(error("invalid unicode code point"));
      }
      // U+0085, U+2028, U+2029.
      if ((c == 0xC2 && text_[pos_ + 1] == '\x85') ||
          (c == 0xE2 && text_[pos_ + 1] == '\x80' && (text_[pos_ + 2] == '\xA8' || text_[pos_ + 2] == '\xA9')))
        saw_line_separator_ = true;
      // A valid multi-byte sequence stays in the pending run and is copied later by keep().
      pos_ += len;
      continue;
    }
    // Backslash escape.
    keep();
    advance();
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    char e = text_[pos_];
    advance();
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) {
          if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
          return fail(peek_error("invalid escape"));
        }
        const bool lone_ok = options_.lone_surrogates;
        // A low surrogate (DC00 to DFFF) that arrives first cannot start a pair, so it is refused
        // unless lone surrogates are allowed.
        if (cp >= 0xDC00 && cp <= 0xDFFF && !lone_ok) return fail(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate pairs only with an escape that follows it directly.
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (!lone_ok) {
              if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
              return fail(error("unexpected end of hex escape"));
            }
          } else {
            // Escapes hold no line feed: the position alone moves back.
            size_t second = pos_;
            advance();
            advance();
            uint32_t lo;
            if (!hex4(lo)) {
              if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
              return fail(peek_error("invalid escape"));
            }
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (!lone_ok) {
              return fail(error("lone leading surrogate in hex escape"));
            } else {
              // With lone surrogates allowed and no low surrogate next, the position returns to
              // the second backslash, so that escape is read on its own.
              pos_ = second;
            }
          }
        }
        // A lone surrogate comes out as generalized UTF-8.
        if (out != nullptr) append_utf8(*out, cp);
        break;
      }
      default: return fail(error("invalid escape"));
    }
    if (plain != 0 && out != nullptr) *out += plain;
    // The next plain run starts just after the escape.
    kept = pos_;
  }
}

Result<Json, JsonError> JsonReader::read_value(size_t depth) {
  int c = peek();
  if (c < 0) return fail(error("EOF while parsing a value"));
  switch (c) {
    case 'n': return read_literal("null", Json());
    case 't': return read_literal("true", Json(true));
    case 'f': return read_literal("false", Json(false));
    case '"': {
      auto s = read_string();
      if (!s) return fail(std::move(s).error());
      return Json(std::move(*s));
    }
    case '[': {
      if (auto r = enter(depth); !r) return fail(std::move(r).error());
      advance();
      JsonArray items;
      // Reserving the hint avoids repeated growth; elements are still read and checked one by one.
      items.reserve(scalar_run_hint(text_, pos_));
      if (peek() == ']') {
        advance();
        return Json(std::move(items));
      }
      while (true) {
        auto v = read_value(depth + 1);
        // A failed element's result already holds the error, so it is returned unchanged.
        if (!v) return v;
        items.push_back(std::move(*v));
        int n = peek();
        if (n == ',') {
          advance();
          // A closing bracket right after a comma is reported at the bracket.
          if (peek() == ']') return fail(peek_error("trailing comma"));
          continue;
        }
        if (n == ']') {
          advance();
          return Json(std::move(items));
        }
        if (n < 0) return fail(error("EOF while parsing a list"));
        return fail(peek_error("expected `,` or `]`"));
      }
    }
    case '{': {
      if (auto r = enter(depth); !r) return fail(std::move(r).error());
      advance();
      JsonObject members;
      if (peek() == '}') {
        advance();
        return Json(std::move(members));
      }
      while (true) {
        int k = peek();
        if (k < 0) return fail(error("EOF while parsing an object"));
        if (k != '"') return fail(peek_error("key must be a string"));
        auto key = read_string();
        if (!key) return fail(std::move(key).error());
        if (options_.reject_duplicate_keys) {
          // Each new key is compared with every earlier key of the same object, so the cost grows
          // with the square of the member count.
          for (const auto& m : members)
            if (m.first == *key) return fail(error("duplicate member `" + *key + "`"));
        }
        int colon = peek();
        if (colon < 0) return fail(error("EOF while parsing an object"));
        if (colon != ':') return fail(peek_error("expected `:`"));
        advance();
        auto v = read_value(depth + 1);
        if (!v) return v;
        members.emplace_back(std::move(*key), std::move(*v));
        int n = peek();
        if (n == ',') {
          advance();
          if (peek() == '}') return fail(peek_error("trailing comma"));
          continue;
        }
        if (n == '}') {
          advance();
          return Json(std::move(members));
        }
        if (n < 0) return fail(error("EOF while parsing an object"));
        return fail(peek_error("expected `,` or `}`"));
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return read_number();
      return fail(peek_error("expected value"));
  }
}

Result<void, JsonError> JsonReader::skip_value(size_t depth) {
  // The containers entered, innermost last, instead of a recursion: values
  // nest as deep as the limit allows whatever the stack.
  std::string open;
  // Member names of each object entered, when duplicates are rejected.
  std::vector<std::vector<std::string>> names;
  // Reads a member name and its colon, leaving the reader at the value. Names are kept in the
  // innermost list only when duplicates are rejected.
  auto member_name = [&]() -> Result<void, JsonError> {
    int k = peek();
    if (k < 0) return fail(error("EOF while parsing an object"));
    if (k != '"') return fail(peek_error("key must be a string"));
    if (options_.reject_duplicate_keys) {
      std::string key;
      if (auto r = scan_string(&key); !r) return r;
      for (const auto& seen : names.back())
        if (seen == key) return fail(error("duplicate member `" + key + "`"));
      names.back().push_back(std::move(key));
    } else if (auto r = scan_string(nullptr); !r) {
      return r;
    }
    int colon = peek();
    if (colon < 0) return fail(error("EOF while parsing an object"));
    if (colon != ':') return fail(peek_error("expected `:`"));
    advance();
    return {};
  };
  auto checked = [](Result<Json, JsonError> r) -> Result<void, JsonError> {
    if (!r) return fail(std::move(r).error());
    return {};
  };
  for (;;) {
    int c = peek();
    if (c < 0) return fail(error("EOF while parsing a value"));
    Result<void, JsonError> scalar;
    switch (c) {
      case 'n': scalar = checked(read_literal("null", Json())); break;
      case 't': scalar = checked(read_literal("true", Json(true))); break;
      case 'f': scalar = checked(read_literal("false", Json(false))); break;
      case '"': scalar = scan_string(nullptr); break;
      case '[':
      case '{': {
        // depth + open.size() is the nesting of the container being entered, the same depth
        // read_value() would pass at this level.
        if (auto r = enter(depth + open.size()); !r) return r;
        advance();
        // An empty container is closed at once and then handled like a scalar by the after-value
        // loop.
        if (peek() == (c == '[' ? ']' : '}')) {
          advance();
          break;
        }
        open.push_back(static_cast<char>(c));
        if (c == '{') {
          // names gets one list per object pushed onto `open`, so both stay aligned while
          // duplicates are rejected.
          if (options_.reject_duplicate_keys) names.emplace_back();
          if (auto r = member_name(); !r) return r;
        }
        continue;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          scalar = checked(read_number());
        } else {
          return fail(peek_error("expected value"));
        }
    }
    if (!scalar) return scalar;
    // After a value: close what ends here, or go on to the next item.
    for (;;) {
      if (open.empty()) return {};
      bool list = open.back() == '[';
      int close = list ? ']' : '}';
      int n = peek();
      if (n == ',') {
        advance();
        if (peek() == close) return fail(peek_error("trailing comma"));
        if (!list) {
          if (auto r = member_name(); !r) return r;
        }
        break;
      }
      if (n == close) {
        advance();
        open.pop_back();
        if (!list && options_.reject_duplicate_keys) names.pop_back();
        continue;
      }
      if (n < 0) return fail(error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
      return fail(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
    }
  }
}

Result<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options) {
  JsonReader reader(text, options);
  auto value = reader.read_value();
  if (!value) return value;
  // After the value only white space may remain, so "1 2" fails at the 2.
  if (!reader.at_end()) return fail(reader.peek_error("trailing characters"));
  return value;
}

std::optional<Json> find_json_member(std::string_view text, std::string_view name, JsonMemberPick pick,
                                     JsonReadOptions options) {
  JsonReader reader(text, options);
  // Any other value has no members.
  if (reader.peek() != '{') return std::nullopt;
  // The top-level object counts as one level of nesting, so a max_depth of 0 gives none.
  if (!reader.enter(0)) return std::nullopt;
  reader.advance();
  std::optional<Json> found;
  std::vector<std::string> names;
  if (reader.peek() == '}') {
    reader.advance();
  } else {
    while (true) {
      if (reader.peek() != '"') return std::nullopt;
      auto key = reader.read_string();
      if (!key) return std::nullopt;
      if (options.reject_duplicate_keys) {
        for (const auto& seen : names)
          if (seen == *key) return std::nullopt;
        names.push_back(*key);
      }
      if (reader.peek() != ':') return std::nullopt;
      reader.advance();
      // With First, only the first occurrence is built. With Last, each occurrence is built and
      // replaces the one before. Every other value is still checked in full by skip_value().
      if (*key == name && (pick == JsonMemberPick::Last || !found)) {
        // Depth 1, because the value sits inside the top-level object.
        auto v = reader.read_value(1);
        if (!v) return std::nullopt;
        found = std::move(*v);
      } else if (!reader.skip_value(1)) {
        return std::nullopt;
      }
      int n = reader.peek();
      reader.advance();
      if (n == '}') break;
      // As in read_value(), a comma must be followed by another member, so a trailing comma gives
      // none.
      if (n != ',' || reader.peek() == '}') return std::nullopt;
    }
  }
  // Text after the closing brace must be only white space, as in parse_json().
  if (!reader.at_end()) return std::nullopt;
  return found;
}

}  // namespace quor
