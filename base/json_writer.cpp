/*
 * Serializes a Json tree to text. write_value recurses over the tree and appends each value to one
 * shared output string. Strings and member names go through append_json_string, and floating
 * values go through format_json_float. JsonWriteOptions decides whether the output gets newlines
 * and indentation, and whether object members are sorted by name. append_json adds to an existing
 * buffer, while to_json starts from an empty one.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json.h"

namespace quor {

void append_json_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  // run marks the start of the bytes not yet copied, so plain stretches are copied with one append
  // when an escape or the end is reached, not byte by byte.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes 0x20 and up pass through as they are, so valid multi-byte UTF-8 is copied unchanged;
    // only quote, backslash, control bytes and 0xED lead bytes need a closer look.
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0xED) continue;
    if (c == 0xED) {
      // A surrogate's generalized UTF-8 bytes, from a lone surrogate escape.
      if (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) < 0xA0) continue;
      out.append(text.substr(run, i - run));
      unsigned cp = 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
      i += 2;
      run = i + 1;
      continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  // Flushes the plain tail after the last escape, or the whole text when nothing needed escaping.
  out.append(text.substr(run));
  out += '"';
}

std::string format_json_float(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits in scientific form: "d.ddde±x".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  // The sign is taken off first, so the digit string holds only digits.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars does not accept a leading '+', so it is stepped over: "1.5e+20" reads an exponent
  // of 20.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // Zero keeps its sign, so -0.0 prints as "-0.0".
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // value = 0.digits * 10^kk
  int k = kk - length;
  // Integral values up to 16 digits print with trailing zeros and ".0": 1000 has digits "1", exp10
  // 3, kk 4 and k 3, giving "1000.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 123.45 has digits "12345" and kk 3, giving "123.45".
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small magnitudes down to kk -4 get leading zeros: 0.001 has kk -2, giving "0." then "00"
    // then "1".
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // Everything else uses an exponent of kk - 1, with a point only when there is more than one
    // digit: 1.5e20 prints as "1.5e20" and 1e-7 as "1e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * 2, ' ');
}

// indent is the nesting depth; in pretty output each level adds two spaces.
void write_value(std::string& out, const Json& v, const JsonWriteOptions& o, int indent) {
  switch (v.type()) {
    case Json::Type::Null: out += "null"; return;
    case Json::Type::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Json::Type::UInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      return;
    }
    case Json::Type::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Json::Type::Float: out += format_json_float(v.as_double()); return;
    case Json::Type::String: append_json_string(out, v.as_string()); return;
    case Json::Type::Array: {
      const auto& a = v.as_array();
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        if (o.pretty) newline(out, indent + 1);
        write_value(out, a[i], o, indent + 1);
      }
      // Empty containers print as [] or {} with no line break inside.
      if (o.pretty && !a.empty()) newline(out, indent);
      out += ']';
      return;
    }
    case Json::Type::Object: {
      const auto& obj = v.as_object();
      // Sorting pointers leaves the object itself untouched, and stable_sort keeps repeated names
      // in their stored order.
      std::vector<const JsonMember*> members;
      members.reserve(obj.size());
      for (const auto& m : obj) members.push_back(&m);
      if (o.sort_keys)
        std::stable_sort(members.begin(), members.end(),
                         [](const JsonMember* a, const JsonMember* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        if (o.pretty) newline(out, indent + 1);
        append_json_string(out, members[i]->first);
        out += o.pretty ? ": " : ":";
        write_value(out, members[i]->second, o, indent + 1);
      }
      if (o.pretty && !members.empty()) newline(out, indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json(std::string& out, const Json& value, JsonWriteOptions options) {
  write_value(out, value, options, 0);
}

std::string to_json(const Json& value, JsonWriteOptions options) {
  std::string out;
  write_value(out, value, options, 0);
  return out;
}

}  // namespace quor
