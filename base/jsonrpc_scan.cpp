/*
 * Decides, without building a tree, whether a line looks like a JSON-RPC request: an object with a
 * member named "method", or an array holding such an object as a direct element. A single Scanner
 * walks the text with an index that only moves forward. object_has_method and array_has_request
 * read names and elements, and hand every value they do not inspect to skip_value. Bare names,
 * single quotes and broken input are tolerated rather than rejected.
 */
#include "base/jsonrpc_scan.h"

#include <string>

namespace quor {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r' ||
                              s_[i_] == '\f' || s_[i_] == '\v'))
      ++i_;
  }
  // Whitespace is skipped before looking, so callers always see the next significant byte, or -1
  // at the end.
  int peek() {
    ws();
    return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
  }
  bool at_end() const { return i_ >= s_.size(); }

  // A string with escapes resolved loosely; `quote` is '"' or '\''.
  std::string string() {
    // Precondition: i_ is on the opening quote. An unterminated string runs to the end of the
    // line.
    char quote = s_[i_++];
    std::string out;
    while (i_ < s_.size() && s_[i_] != quote) {
      char c = s_[i_++];
      if (c != '\\' || i_ >= s_.size()) {
        out += c;
        continue;
      }
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned v = 0;
          int k = 0;
          for (; k < 4 && i_ < s_.size(); ++k, ++i_) {
            char h = s_[i_];
            unsigned d;
            if (h >= '0' && h <= '9') d = static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<unsigned>(h - 'A' + 10);
            else break;
            v = v * 16 + d;
          }
          // Only ASCII matters for the names we look for.
          out += v < 0x80 ? static_cast<char>(v) : '\x01';
          break;
        }
        default: out += e;
      }
    }
    if (i_ < s_.size()) ++i_;
    return out;
  }

  // Skips any value without a nesting limit; never fails, only advances.
  void skip_value() {
    int c = peek();
    if (c < 0) return;
    if (c == '"' || c == '\'') {
      string();
      return;
    }
    if (c == '{' || c == '[') {
      // Both bracket kinds share one counter, and the opening byte itself brings depth to 1.
      // Strings are read whole, so brackets inside them do not count. Input that ends early simply
      // stops the loop.
      int depth = 0;
      while (i_ < s_.size()) {
        char ch = s_[i_];
        if (ch == '"' || ch == '\'') {
          string();
          continue;
        }
        ++i_;
        if (ch == '{' || ch == '[') ++depth;
        if (ch == '}' || ch == ']') {
          if (--depth == 0) return;
        }
      }
      return;
    }
    // Literal, number, NaN, Infinity or junk: up to a separator.
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ':') ++i_;
  }

  // At '{': true when one of its member names is "method".
  bool object_has_method() {
    // Steps past the '{'. The first member at this level named "method" answers true whatever its
    // value holds; nested objects are passed over by skip_value.
    ++i_;
    while (true) {
      int c = peek();
      if (c < 0 || c == '}') {
        if (c == '}') ++i_;
        return false;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      std::string name;
      if (c == '"' || c == '\'') {
        name = string();
      } else {
        // Bare names, as lenient readers allow.
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] != ':' && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ') ++i_;
        name = std::string(s_.substr(start, i_ - start));
        // An empty bare name, as when ':' comes first, still advances one byte so the loop always
        // makes progress.
        if (i_ == start) ++i_;
      }
      if (name == "method") return true;
      if (peek() == ':') {
        ++i_;
        skip_value();
      }
    }
  }

  // At '[': true when one of its elements is an object with "method".
  bool array_has_request() {
    ++i_;
    while (true) {
      int c = peek();
      if (c < 0 || c == ']') return false;
      if (c == ',') {
        ++i_;
        continue;
      }
      // Only objects that are direct elements are checked; a nested array is skipped whole.
      if (c == '{') {
        if (object_has_method()) return true;
        continue;
      }
      size_t before = i_;
      skip_value();
      // skip_value does not move on a stray '}' or ':', so one byte is forced to prevent an
      // endless loop.
      if (i_ == before) ++i_;
    }
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Anything other than an object or array after leading whitespace is not a request.
bool lenient_request_scan(std::string_view line) {
  Scanner sc(line);
  int c = sc.peek();
  if (c == '{') return sc.object_has_method();
  if (c == '[') return sc.array_has_request();
  return false;
}

}  // namespace quor
