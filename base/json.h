#pragma once
// The project's one JSON reader and writer. The reader is strict RFC 8259 with
// line/column errors and a nesting limit; integers stay apart from floats.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quor {

class Json;
using JsonArray = std::vector<Json>;
using JsonMember = std::pair<std::string, Json>;
// Members in document order; the reader can be asked to reject duplicates.
using JsonObject = std::vector<JsonMember>;

class Json {
 public:
  enum class Type { Null, Bool, UInt, Int, Float, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}                                  // NOLINT
  Json(bool b) : v_(b) {}                                  // NOLINT
  Json(int i) : v_(signed_value(i)) {}                     // NOLINT
  Json(unsigned i) : v_(static_cast<uint64_t>(i)) {}       // NOLINT
  Json(long i) : v_(signed_value(i)) {}                    // NOLINT
  Json(unsigned long i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT
  Json(long long i) : v_(signed_value(i)) {}               // NOLINT
  Json(unsigned long long i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT
  Json(double d) : v_(d) {}                                // NOLINT
  Json(std::string s) : v_(std::move(s)) {}                // NOLINT
  Json(std::string_view s) : v_(std::string(s)) {}         // NOLINT
  Json(const char* s) : v_(std::string(s)) {}              // NOLINT
  Json(JsonArray a) : v_(std::move(a)) {}                  // NOLINT
  Json(JsonObject o) : v_(std::move(o)) {}                 // NOLINT

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  // Integer: written without fraction or exponent and within 64 bits.
  bool is_integer() const { return type() == Type::UInt || type() == Type::Int; }
  bool is_number() const { return is_integer() || type() == Type::Float; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  // Non-negative integers are held as unsigned, negative ones as signed.
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // First member of an object with this name, or null when absent or not an object.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // Replaces the first member of that name or appends one. Object only.
  Json& set(std::string key, Json value);

  friend bool operator==(const Json& a, const Json& b) { return a.v_ == b.v_; }

 private:
  using Variant = std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, JsonArray, JsonObject>;
  static Variant signed_value(long long i) {
    if (i >= 0) return Variant(std::in_place_type<uint64_t>, static_cast<uint64_t>(i));
    return Variant(std::in_place_type<int64_t>, static_cast<int64_t>(i));
  }
  Variant v_{nullptr};
};

// Human text naming the kind of a value, as in "invalid type: string \"x\", expected ...".
std::string json_unexpected_text(const Json& value);

struct JsonError {
  std::string message;
  size_t line = 1;
  size_t column = 0;
  // "<message> at line L column C"
  std::string to_string() const;
};

struct JsonReadOptions {
  bool reject_duplicate_keys = false;
  size_t max_depth = 127;
  // A lone surrogate escape reads as its three generalized UTF-8 bytes (ED A0
  // 80 to ED BF BF), which no valid UTF-8 text holds and the writer writes
  // back as the same escape; otherwise it is an error.
  bool lone_surrogates = false;
  // A number beyond a double's range reads as an infinity; otherwise it is an
  // error.
  bool infinite_numbers = false;
};

// Pull reader over one text, for callers that walk a document themselves (the
// IPC decoder) and need the reader's position for their errors.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text, JsonReadOptions options = {});

  void skip_white_space();
  // Next byte after white space, or -1 at the end.
  int peek();
  // Consumes one byte (the one peek() returned).
  void advance();
  // Consumes the separator after a member or element: true to go on, false at
  // `close`, none on anything else (a trailing comma included).
  std::optional<bool> next_item(int close);
  bool at_end();

  // A complete value; `depth` is the nesting already entered around it.
  Result<Json, JsonError> read_value(size_t depth = 0);
  // A string at the current position (after white space).
  Result<std::string, JsonError> read_string();
  // Checks a value exactly as read_value() would, with the same errors, but
  // keeps nothing: for callers that need only some parts of a large document.
  // Member names are still compared when duplicates are rejected.
  Result<void, JsonError> skip_value(size_t depth = 0);
  // Enters an object or array: checks the nesting limit for level `depth + 1`.
  Result<void, JsonError> enter(size_t depth);

  // Errors at the last consumed byte, or at the byte that would be read next.
  JsonError error(std::string message) const;
  JsonError peek_error(std::string message);

  size_t offset() const { return pos_; }

  // A raw U+2028, U+2029 or U+0085 inside a string, or a CR outside strings
  // that is not followed by an LF, was read: a reader that ends lines there
  // would read this text as several lines.
  bool saw_line_separator() const { return saw_line_separator_; }

 private:
  Result<Json, JsonError> read_number();
  Result<Json, JsonError> read_literal(std::string_view word, Json value);
  // Reads a string into `out`, or only checks it when `out` is null.
  Result<void, JsonError> scan_string(std::string* out);

  std::string_view text_;
  JsonReadOptions options_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  bool saw_line_separator_ = false;
};

// A whole document: one value, then only white space.
Result<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options = {});

enum class JsonMemberPick { First, Last };

// The value of one member of a document that is an object, without building
// the rest of it: the first or the last member of that name. None when the
// text is not one valid JSON value (checked whole, as parse_json would), is
// not an object, or has no such member.
std::optional<Json> find_json_member(std::string_view text, std::string_view name, JsonMemberPick pick,
                                     JsonReadOptions options = {});

struct JsonWriteOptions {
  bool pretty = false;     // two-space indent, "key": value
  bool sort_keys = false;  // object members by key (bytewise), else in stored order
};

std::string to_json(const Json& value, JsonWriteOptions options = {});
void append_json(std::string& out, const Json& value, JsonWriteOptions options = {});
// A JSON string literal with only the escapes JSON requires, and a lone
// surrogate read as generalized UTF-8 as its escape.
void append_json_string(std::string& out, std::string_view text);
// Shortest text that reads back to the same double: "3.0", "12.5", "1e16",
// "1.5e-7"; NaN and infinities give "null".
std::string format_json_float(double value);

}  // namespace quor
