// Holds the gate against model server readers, written here apart from the
// gate's own scan: for every agent line, in both programs' forms, the line
// the gate forwards must be read by every model reader either as no request
// or as the very request the gate judged. And a line as a client library
// writes it (one request, compact JSON) is blocked only when some model
// reader does see another request in it, or its method holds a control
// character.
//
// The model readers: lines split nowhere, at CR and LF (Python's text mode,
// Java's and .NET's ReadLine, Node's readline), at every str.splitlines() end
// or cut at a NUL; names, methods and tool names read whole or as C strings
// (cJSON); a strict JSON parser (NaN allowed, as Python's), or, where
// lines end at CR and LF only, a JSON5 one (comments, single quotes, bare
// names, trailing commas, hexadecimal numbers) or Gson's lenient one (JSON5
// and "=", "=>", ";" and bare values); member names matched exactly or with
// case folding; the first or the last of repeated members; one value per
// piece or a stream of values; arrays run as batches or read by position;
// and Node's JSON.parse with each message and its params merged into defaults
// by Object.assign, which shows the members of `__proto__` where there are no
// own ones.
// Lines strict JSON cannot read are held back whatever they hold; a batch
// passes only when each of its elements is read as the gate read it.
//
// Input: a line as the relay hands it over (up to its line feed); or "L"
// followed by the parts of a well-written request, separated by 0x01.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "gate/agent_line.h"
#include "gate/request_reader.h"
#include "fuzz/line_ends.h"

namespace {

using quor::Json;

struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object, Other } kind = Null;
  std::string text;  // a string's content, a number's spelling
  std::vector<Value> items;       // an array's elements, an object's values
  std::vector<std::string> names;  // an object's member names
};

enum class Split { None, TextMode, SplitLines, Nul };

enum class Syntax { Strict, Json5, Gson };

struct Reader {
  Split split;
  Syntax syntax;
  bool cstrings;  // names, methods and tool names end at a NUL
  bool fold;
  bool last;    // of repeated members
  bool stream;  // several values per piece
  int arrays;   // 0: a batch; 1: positions id, method, params; 2: jsonrpc, id, method, params
  bool prototype = false;  // Object.assign: `__proto__` members show through
};

class Parser {
 public:
  Parser(std::string_view s, Syntax syntax)
      : s_(s), lenient_(syntax != Syntax::Strict), gson_(syntax == Syntax::Gson) {}

  bool at_end() {
    space();
    return i_ >= s_.size();
  }

  std::optional<Value> value(int depth = 0) {
    if (depth > 200) return std::nullopt;
    space();
    if (i_ >= s_.size()) return std::nullopt;
    char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"' || (lenient_ && c == '\'')) {
      auto text = string();
      if (!text) return std::nullopt;
      return Value{Value::String, std::move(*text), {}, {}};
    }
    return scalar();
  }

 private:
  // JSON5's white space beyond JSON's: VT, FF, U+00A0, U+FEFF, Zs, U+2028, U+2029.
  size_t json5_space() const {
    static const char* const kSpaces[] = {"\v", "\f", "\xC2\xA0", "\xEF\xBB\xBF", "\xE1\x9A\x80", "\xE2\x80\xAF",
                                          "\xE2\x81\x9F", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::string_view rest = s_.substr(i_);
    for (const char* sp : kSpaces)
      if (rest.rfind(sp, 0) == 0) return std::string_view(sp).size();
    // U+2000 to U+200A
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) <= 0x8A)
      return 3;
    return 0;
  }

  void space() {
    for (;;) {
      for (;;) {
        if (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
          ++i_;
        } else if (size_t n = lenient_ && !gson_ && i_ < s_.size() ? json5_space() : 0; n > 0) {
          i_ += n;
        } else {
          break;
        }
      }
      if (!lenient_ || i_ >= s_.size()) return;
      if (s_[i_] == '#' || s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) {
          i_ = s_.size();
          return;
        }
        i_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool take(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_ + static_cast<size_t>(k)]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    i_ += 4;
    return v;
  }

  std::optional<std::string> string() {
    char quote = s_[i_++];
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == quote) return out;
      if (c != '\\') {
        out += c;  // raw control characters too, as Python's strict=False
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '/': case '\\': case '"': out += e; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            size_t save = i_;
            i_ += 2;
            auto lo = hex4();
            if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
            } else {
              i_ = save;
            }
          }
          // A lone surrogate kept, as Python and Java keep it.
          quor::append_utf8(out, *cp);
          break;
        }
        case 'x':
        case 'v':
        case '0':
          // JSON5's; Gson knows none of them.
          if (!lenient_ || gson_) return std::nullopt;
          if (e == 'v') {
            out += '\v';
          } else if (e == '0') {
            out += '\0';
          } else {
            if (i_ + 2 > s_.size() || hex(s_[i_]) < 0 || hex(s_[i_ + 1]) < 0) return std::nullopt;
            quor::append_utf8(out, static_cast<uint32_t>(hex(s_[i_]) * 16 + hex(s_[i_ + 1])));
            i_ += 2;
          }
          break;
        default:
          if (!lenient_ && e != '\'') return std::nullopt;
          if (gson_ && e != '\'') return std::nullopt;
          out += e;
      }
    }
    return std::nullopt;
  }

  // Gson's unquoted names and values run up to one of these.
  static bool ends_gson_literal(char c) {
    return std::string_view("/\\;#={}[]:, \t\f\r\n'\"").find(c) != std::string_view::npos;
  }

  std::string gson_literal() {
    size_t start = i_;
    while (i_ < s_.size() && !ends_gson_literal(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<std::string> name() {
    space();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '"' || (lenient_ && s_[i_] == '\'')) return string();
    if (!lenient_) return std::nullopt;
    std::string word;
    if (gson_) {
      word = gson_literal();
    } else {
      // An ECMAScript identifier, Unicode letters taken as letters, \u escapes read.
      size_t start = i_;
      for (;;) {
        if (i_ >= s_.size()) break;
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (std::isalpha(c) || c == '_' || c == '$' || c >= 0x80 || (i_ > start && std::isdigit(c))) {
          word += static_cast<char>(c);
          ++i_;
        } else if (s_.substr(i_, 2) == "\\u") {
          i_ += 2;
          auto cp = hex4();
          if (!cp) return std::nullopt;
          quor::append_utf8(word, *cp >= 0xD800 && *cp <= 0xDFFF ? 0xFFFD : *cp);
        } else {
          break;
        }
      }
    }
    if (word.empty()) return std::nullopt;
    return word;
  }

  bool name_separator() {
    if (take(':')) return true;
    if (!gson_ || !take('=')) return false;
    if (i_ < s_.size() && s_[i_] == '>') ++i_;
    return true;
  }

  bool item_separator() { return take(',') || (gson_ && take(';')); }

  std::optional<Value> object(int depth) {
    ++i_;
    Value v{Value::Object, {}, {}, {}};
    if (take('}')) return v;
    for (;;) {
      auto key = name();
      if (!key || !name_separator()) return std::nullopt;
      auto member = value(depth + 1);
      if (!member) return std::nullopt;
      v.names.push_back(std::move(*key));
      v.items.push_back(std::move(*member));
      if (take('}')) return v;
      if (!item_separator()) return std::nullopt;
      if (lenient_ && take('}')) return v;
    }
  }

  std::optional<Value> array(int depth) {
    ++i_;
    Value v{Value::Array, {}, {}, {}};
    if (take(']')) return v;
    for (;;) {
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      v.items.push_back(std::move(*item));
      if (take(']')) return v;
      if (!item_separator()) return std::nullopt;
      if (lenient_ && take(']')) return v;
    }
  }

  static bool json5_number(const std::string& w) {
    std::string t = w;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
    if (t == "Infinity" || t == "NaN") return true;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
      return t.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    // Digits with a point anywhere, then an exponent.
    size_t e = t.find_first_of("eE");
    std::string mantissa = t.substr(0, e);
    if (mantissa.empty() || mantissa == "." || mantissa.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(mantissa.begin(), mantissa.end(), '.') > 1)
      return false;
    if (e == std::string::npos) return true;
    std::string exponent = t.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    return !exponent.empty() && exponent.find_first_not_of("0123456789") == std::string::npos;
  }

  std::optional<Value> scalar() {
    size_t start = i_;
    std::string word;
    if (gson_) {
      word = gson_literal();
    } else {
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                                s_[i_] == '.'))
        ++i_;
      word = std::string(s_.substr(start, i_ - start));
    }
    if (word.empty()) return std::nullopt;
    if (word == "null") return Value{Value::Null, word, {}, {}};
    if (word == "true" || word == "false") return Value{Value::Bool, word, {}, {}};
    if (word == "NaN" || word == "Infinity" || word == "-Infinity") return Value{Value::Other, word, {}, {}};
    if (quor::parse_json(word, quor::kGateReading)) return Value{Value::Number, word, {}, {}};
    if (gson_ || (lenient_ && json5_number(word))) return Value{Value::Other, word, {}, {}};
    return std::nullopt;
  }

  std::string_view s_;
  bool lenient_;
  bool gson_;
  size_t i_ = 0;
};

// A name as a reader that folds case sees it: ASCII letters and the four
// characters whose case mapping is an ASCII letter.
std::string folded(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::string_view rest = name.substr(i);
    if (rest.rfind("\xC4\xB0", 0) == 0 || rest.rfind("\xC4\xB1", 0) == 0) {
      out += 'i';
      i += 2;
    } else if (rest.rfind("\xC5\xBF", 0) == 0) {
      out += 's';
      i += 2;
    } else if (rest.rfind("\xE2\x84\xAA", 0) == 0) {
      out += 'k';
      i += 3;
    } else {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
    }
  }
  return out;
}

std::string_view c_string(std::string_view s, const Reader& r) { return r.cstrings ? s.substr(0, s.find('\0')) : s; }

const Value* member(const Value& object, std::string_view name, const Reader& r, bool through = true) {
  const Value* found = nullptr;
  for (size_t k = 0; k < object.names.size(); ++k) {
    std::string key(c_string(object.names[k], r));
    if (key != name && !(r.fold && folded(key) == name)) continue;
    found = &object.items[k];
    if (!r.last) break;
  }
  // The prototype Object.assign sets is one level deep: its own __proto__ is
  // a plain member.
  if (found == nullptr && through && r.prototype) {
    const Value* proto = member(object, "__proto__", r, false);
    if (proto != nullptr && proto->kind == Value::Object) return member(*proto, name, r, false);
  }
  return found;
}

struct Seen {
  std::string method;
  std::optional<std::string> id;  // the id's key; "?" for other values
  std::optional<std::string> tool;
};

std::optional<std::string> id_key(const Value* id) {
  if (id == nullptr || id->kind == Value::Null) return std::nullopt;
  if (id->kind == Value::String) return quor::request_id_key(Json(id->text));
  if (id->kind == Value::Number) {
    if (auto n = quor::parse_json(id->text, quor::kGateReading)) return quor::request_id_key(*n);
  }
  return "?";
}

std::optional<std::string> tool_of(const Value* params, const Reader& r) {
  if (params == nullptr || params->kind != Value::Object) return std::nullopt;
  const Value* name = member(*params, "name", r);
  if (name == nullptr || name->kind != Value::String) return std::nullopt;
  return std::string(c_string(name->text, r));
}

void requests_in(const Value& v, const Reader& r, std::vector<Seen>& out) {
  if (v.kind == Value::Object) {
    const Value* method = member(v, "method", r);
    if (method == nullptr || method->kind != Value::String) return;
    out.push_back({std::string(c_string(method->text, r)), id_key(member(v, "id", r)), tool_of(member(v, "params", r), r)});
  } else if (v.kind == Value::Array) {
    if (r.arrays == 0) {
      for (const Value& item : v.items)
        if (item.kind == Value::Object) requests_in(item, r, out);
      return;
    }
    size_t base = r.arrays == 1 ? 0 : 1;
    auto at = [&](size_t k) { return k < v.items.size() ? &v.items[k] : nullptr; };
    const Value* method = at(base + 1);
    if (method == nullptr || method->kind != Value::String) return;
    out.push_back({std::string(c_string(method->text, r)), id_key(at(base)), tool_of(at(base + 2), r)});
  }
}

std::vector<std::string_view> pieces(std::string_view line, Split split) {
  if (split == Split::None) return {line};
  if (split == Split::Nul) return {line.substr(0, line.find('\0'))};
  return split_at_line_ends(line, split == Split::SplitLines ? LineEnds::Python : LineEnds::CrLf);
}

std::vector<Seen> read_line(std::string_view line, const Reader& r) {
  std::vector<Seen> out;
  for (std::string_view piece : pieces(line, r.split)) {
    Parser p(piece, r.syntax);
    std::vector<Value> values;
    while (!p.at_end()) {
      auto v = p.value();
      if (!v) break;
      values.push_back(std::move(*v));
      if (!r.stream) break;
    }
    // A reader of one value per piece rejects anything after it.
    if (!r.stream && (values.size() != 1 || !p.at_end())) continue;
    for (const Value& v : values) requests_in(v, r, out);
  }
  return out;
}

std::vector<Reader> all_readers() {
  std::vector<Reader> out;
  for (Split split : {Split::None, Split::TextMode, Split::SplitLines, Split::Nul})
    for (Syntax syntax : {Syntax::Strict, Syntax::Json5, Syntax::Gson}) {
      // Readers that end lines at str.splitlines() ends (Python) or cut them
      // at a NUL (C) read strict JSON; the lenient ones end lines at CR and LF.
      if (syntax != Syntax::Strict && (split == Split::SplitLines || split == Split::Nul)) continue;
      for (bool cstrings : {false, true})
        for (bool fold : {false, true})
          for (bool last : {false, true})
            for (bool stream : {false, true})
              for (int arrays : {0, 1, 2}) out.push_back({split, syntax, cstrings, fold, last, stream, arrays});
    }
  for (Split split : {Split::None, Split::TextMode})
    out.push_back({split, Syntax::Strict, false, false, true, false, 0, true});
  return out;
}

std::string describe(const Reader& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "split=%d syntax=%d cstrings=%d fold=%d last=%d stream=%d arrays=%d prototype=%d",
                static_cast<int>(r.split), static_cast<int>(r.syntax), r.cstrings, r.fold, r.last, r.stream, r.arrays,
                r.prototype);
  return buf;
}

[[noreturn]] void fault(const char* what, std::string_view line, const quor::RequestForm& form, const Reader& r) {
  std::fprintf(stderr, "%s (%s form, reader %s)\nline: %s\n", what,
               form.jsonrpc_at == quor::RequestForm::kNone ? "shim" : "bridge", describe(r).c_str(),
               std::string(line).c_str());
  std::abort();
}

std::optional<std::string> strict_id_key(const std::optional<Json>& id) {
  if (!id) return std::nullopt;
  if (id->is_string() || id->is_number()) return quor::request_id_key(*id);
  return "?";
}

bool same_request(const Seen& s, const quor::JsonRpcRequest& request) {
  if (!request.has_method || s.method != request.method || s.id != strict_id_key(request.id)) return false;
  return request.method != "tools/call" || s.tool == request.tool;
}

// A batch passes only when every request a reader sees in it is one of the
// elements as the gate read it.
void check_batch(std::string_view line, const quor::RequestForm& form, const quor::AgentLine& judged) {
  static const std::vector<Reader> readers = all_readers();
  for (const quor::AgentLine& e : judged.elements)
    if (e.kind == quor::AgentLineKind::Unjudgeable) return;
  std::string_view forwarded = judged.forwarded(line);
  for (const Reader& r : readers) {
    for (const Seen& s : read_line(forwarded, r)) {
      bool known = false;
      for (const quor::AgentLine& e : judged.elements) known |= e.request && same_request(s, *e.request);
      if (!known) fault("a batch passes, but a reader sees a request none of its elements is", line, form, r);
    }
  }
}

// A call the decision refuses whatever the policy: it names no tool as a
// string, or its tool name holds a control character.
bool refused_by_rule(const quor::AgentLine& judged) {
  if (judged.kind == quor::AgentLineKind::Batch) {
    for (const quor::AgentLine& e : judged.elements)
      if (refused_by_rule(e)) return true;
    return false;
  }
  return judged.request && judged.request->method == quor::kToolsCall &&
         (!judged.request->tool || quor::has_control_character(*judged.request->tool));
}

// What passes is what every model reader reads, or reads nothing in.
void check_line(std::string_view line) {
  static const std::vector<Reader> readers = all_readers();
  for (const quor::RequestForm* form : {&quor::kShimRequestForm, &quor::kBridgeRequestForm}) {
    quor::AgentLine judged = quor::judge_agent_line(line, *form);
    if (judged.kind == quor::AgentLineKind::Unjudgeable || judged.kind == quor::AgentLineKind::Unreadable) continue;
    if (refused_by_rule(judged)) continue;
    if (judged.kind == quor::AgentLineKind::Batch) {
      check_batch(line, *form, judged);
      continue;
    }
    std::string_view forwarded = judged.forwarded(line);
    for (const Reader& r : readers) {
      std::vector<Seen> seen = read_line(forwarded, r);
      if (judged.kind == quor::AgentLineKind::NotARequest) {
        if (!seen.empty()) fault("forwarded as no request, but a reader sees one", line, *form, r);
        continue;
      }
      if (seen.size() > 1) fault("forwarded as one request, but a reader sees several", line, *form, r);
      if (seen.size() == 1 && !same_request(seen[0], *judged.request))
        fault("forwarded, but a reader sees another request", line, *form, r);
    }
  }
}

// A request as a client library writes it is blocked only when some model
// reader sees another request in it.
void check_written_request(std::string_view parts) {
  std::vector<std::string> field;
  for (size_t start = 0;;) {
    size_t end = parts.find('\x01', start);
    field.push_back(quor::utf8_lossy(parts.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                        : end - start)));
    if (end == std::string_view::npos || field.size() == 4) break;
    start = end + 1;
  }
  field.resize(4);
  // A client library writes each name once.
  if (field[3] == "text") field[3] += "2";
  Json arguments(quor::JsonObject{{"text", field[2]}, {field[3], Json(1)}});
  Json params(quor::JsonObject{{"name", field[1]}, {"arguments", std::move(arguments)}});
  Json request(quor::JsonObject{{"jsonrpc", "2.0"}, {"id", Json(7)}, {"method", field[0]}, {"params", params}});
  std::string line = quor::to_json(request) + "\n";
  static const std::vector<Reader> readers = all_readers();
  // Refused by rule, as a tool name with one is.
  if (quor::has_control_character(field[0])) return;
  for (const quor::RequestForm* form : {&quor::kShimRequestForm, &quor::kBridgeRequestForm}) {
    quor::AgentLine judged = quor::judge_agent_line(line, *form);
    if (judged.kind == quor::AgentLineKind::Request) continue;
    if (judged.kind == quor::AgentLineKind::NotARequest) fault("a written request is no request", line, *form, readers[0]);
    quor::JsonRpcRequest written;
    written.has_method = true;
    written.method = field[0];
    written.id = Json(7);
    written.tool = field[1];
    bool justified = false;
    for (const Reader& r : readers) {
      for (const Seen& s : read_line(line, r)) justified |= !same_request(s, written);
      if (justified) break;
    }
    if (!justified) fault("a written request is blocked, but every reader reads it alike", line, *form, readers[0]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  if (input[0] == 'L') {
    check_written_request(input.substr(1));
    return 0;
  }
  // The relay hands over one line, up to and with its line feed; one that is
  // not UTF-8 is refused.
  input = input.substr(0, input.find('\n') == std::string_view::npos ? input.size() : input.find('\n') + 1);
  check_line(input);
  return 0;
}
