/*
 * Extracts JSON-RPC requests from a line by walking it once without building a tree, so repeated
 * names, deep nesting and unterminated input still give an answer. run classifies each byte,
 * opening and closing Frames on a stack. It passes strings and bare tokens to token, which records
 * method, id and tool name in the frame they belong to. A top-level array can also be read
 * positionally, with PositionalForm giving the element indices of id, method and params. close
 * decides which finished frames count as requests and keeps only those at the shallowest depth
 * found.
 */
#include "base/lenient_scan.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace quor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_structural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"' || c == '\'';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One open object or array. depth is the stack size when it opened, so the outermost frame is 0.
struct Frame {
  bool object = false;
  size_t depth = 0;
  // Object: the key whose value comes next, once its ':' was seen.
  std::optional<std::string> key;
  bool expecting_key = true;
  // Array: index of the next element.
  size_t index = 0;
  // Index of the frame whose `params` this object is, or -1.
  long params_of = -1;
  bool top_level_array = false;
  // Some enclosing value is an object.
  bool under_object = false;

  // Set by any "method" member, even one whose value is not a string, while request.method only
  // takes quoted values.
  bool has_method = false;
  LenientRequest request;
};

class Scanner {
 public:
  Scanner(std::string_view text, PositionalForm form) : s_(text), form_(form) {}

  std::vector<LenientRequest> run() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (is_space(c)) {
        ++i_;
      } else if (c == '{' || c == '[') {
        ++i_;
        open(c == '{');
      } else if (c == '}' || c == ']') {
        ++i_;
        close();
      } else if (c == ',') {
        ++i_;
        // A comma ends an object member, so the next string is a key again. In arrays the index
        // moves only when a value is taken, not at commas, so in [,,x] the token x is index 0.
        if (!stack_.empty() && stack_.back().object) {
          stack_.back().expecting_key = true;
          stack_.back().key.reset();
        }
      } else if (c == ':') {
        ++i_;
        if (!stack_.empty() && stack_.back().object) {
          // A string read as a key waits in pending_key_ and only becomes the frame's key at ':'.
          stack_.back().key = pending_key_;
          stack_.back().expecting_key = false;
        }
      } else if (c == '"' || c == '\'') {
        // Quoted and bare tokens are kept apart, so only quoted text can become a method or tool
        // name.
        std::string text = read_string();
        token(text, true);
      } else {
        size_t start = i_;
        while (i_ < s_.size() && !is_space(s_[i_]) && !is_structural(s_[i_])) ++i_;
        token(std::string(s_.substr(start, i_ - start)), false);
      }
    }
    while (!stack_.empty()) close();
    return std::move(found_);
  }

 private:
  // A string decoded loosely; lone surrogates become U+FFFD.
  std::string read_string() {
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
        case 'u': append_code_point(out, read_escape_code_point()); break;
        default: out += e;
      }
    }
    if (i_ < s_.size()) ++i_;
    return utf8_lossy(out);
  }

  uint32_t read_hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // A missing or non-hex digit ends the escape with U+FFFD; the digits before it stay
      // consumed.
      if (i_ >= s_.size() || hex_value(s_[i_]) < 0) return 0xFFFD;
      v = v * 16 + static_cast<uint32_t>(hex_value(s_[i_++]));
    }
    return v;
  }

  uint32_t read_escape_code_point() {
    uint32_t cp = read_hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
      size_t save = i_;
      i_ += 2;
      uint32_t lo = read_hex4();
      if (lo >= 0xDC00 && lo <= 0xDFFF) return 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i_ = save;
    }
    return cp;
  }

  static void append_code_point(std::string& out, uint32_t cp) {
    // Unpaired surrogates have no UTF-8 form, so they become U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    append_utf8(out, cp);
  }

  void open(bool object) {
    Frame f;
    f.object = object;
    f.depth = stack_.size();
    f.top_level_array = !object && stack_.empty();
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      f.under_object = parent.object || parent.under_object;
      // An object or array given as the value of "method" still marks the parent as having one.
      if (parent.object && !parent.expecting_key && parent.key == "method") parent.has_method = true;
      // The params object is linked to its request frame by stack index. That index stays valid
      // while the child is open, because only the top frame is ever popped.
      if (object && parent.object && !parent.expecting_key && parent.key == "params") {
        f.params_of = static_cast<long>(stack_.size() - 1);
      } else if (object && parent.top_level_array && parent.index == form_.params) {
        f.params_of = static_cast<long>(stack_.size() - 1);
      }
      // The new container is itself the parent's value, so the parent's key is cleared or its
      // index advanced now.
      value_taken(parent);
    }
    stack_.push_back(std::move(f));
  }

  void close() {
    if (stack_.empty()) return;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    // Inside another object it is an argument or a result, not a request.
    if (!f.has_method || f.under_object) return;
    // Frames at the same depth accumulate. In [{"method":"a"},{"method":"b"}] both objects close
    // at depth 1 and both are kept, while the outer array, which has no method, adds nothing.
    if (!found_.empty() && f.depth > best_depth_) return;
    // Shallower than what was found (the line itself after its elements): only it counts.
    if (!found_.empty() && f.depth < best_depth_) found_.clear();
    found_.push_back(std::move(f.request));
    best_depth_ = f.depth;
  }

  // A value (or key) token at the current position.
  void token(const std::string& text, bool quoted) {
    // Tokens outside any container are ignored.
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (f.object) {
      if (f.expecting_key) {
        pending_key_ = text;
        return;
      }
      member_value(f, text, quoted);
      value_taken(f);
      return;
    }
    if (f.top_level_array) {
      // In positional form, id and method are read by element index, and method only from a quoted
      // string.
      if (f.index == form_.id) f.request.id = scalar_id(text, quoted);
      if (f.index == form_.method && quoted) {
        f.has_method = true;
        f.request.method = text;
      }
    }
    value_taken(f);
  }

  void member_value(Frame& f, const std::string& text, bool quoted) {
    if (!f.key) return;
    const std::string& key = *f.key;
    if (key == "method") {
      f.has_method = true;
      // Repeated names: most readers keep the last, and so do we.
      if (quoted) f.request.method = text;
    } else if (key == "id") {
      // The last "id" wins, even when it is not a number and so clears an earlier one.
      f.request.id = scalar_id(text, quoted);
    } else if (key == "name" && quoted && f.params_of >= 0) {
      // The tool name is stored on the frame that owns the params, not on the params object
      // itself.
      stack_[static_cast<size_t>(f.params_of)].request.tool = text;
    }
  }

  static void value_taken(Frame& f) {
    if (f.object) {
      f.key.reset();
    } else {
      ++f.index;
    }
  }

  // Quoted ids stay strings. Bare ones are kept only if parse_json reads them as a number, so true
  // or null give no id.
  static std::optional<Json> scalar_id(const std::string& text, bool quoted) {
    if (quoted) return Json(text);
    auto number = parse_json(text);
    if (number && number->is_number()) return std::move(*number);
    return std::nullopt;
  }

  std::string_view s_;
  PositionalForm form_;
  size_t i_ = 0;
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::vector<LenientRequest> found_;
  size_t best_depth_ = 0;
};

}  // namespace

std::vector<LenientRequest> lenient_scan_requests(std::string_view line, PositionalForm form) {
  return Scanner(line, form).run();
}

// Returns the first request in close order among those kept at the shallowest depth.
std::optional<LenientRequest> lenient_scan_request(std::string_view line, PositionalForm form) {
  std::vector<LenientRequest> all = lenient_scan_requests(line, form);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace quor
