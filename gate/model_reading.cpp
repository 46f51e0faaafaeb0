#include "gate/model_reading.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/utf8.h"
#include "gate/request_reader.h"

namespace quor {

namespace {

// Deeper than this only arrays of arrays could still hold a request, and no
// reader runs those; frames past it are counted, not kept.
constexpr size_t kMaxFrames = 1024;

struct GateName {
  std::string_view text;
  GateMember member;
};
constexpr GateName kGateNames[] = {{"id", GateMember::Id},
                                   {"method", GateMember::Method},
                                   {"params", GateMember::Params},
                                   {"name", GateMember::Name},
                                   {"arguments", GateMember::Arguments},
                                   {"__proto__", GateMember::Proto}};

// The ASCII letter a character folds to, for the few non-ASCII characters
// whose case mapping or folding is one (U+0130, U+0131, U+017F, U+212A);
// the length of its UTF-8 sequence in `length`, 0 when none.
char fold_to_ascii(std::string_view s, size_t i, size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  length = 1;
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c < 0x80) return static_cast<char>(c);
  std::string_view rest = s.substr(i);
  struct Fold {
    std::string_view bytes;
    char ascii;
  };
  static constexpr Fold kFolds[] = {{"\xC4\xB0", 'i'}, {"\xC4\xB1", 'i'}, {"\xC5\xBF", 's'}, {"\xE2\x84\xAA", 'k'}};
  for (const Fold& f : kFolds) {
    if (rest.substr(0, f.bytes.size()) == f.bytes) {
      length = f.bytes.size();
      return f.ascii;
    }
  }
  length = 0;
  return 0;
}

}  // namespace

MemberMatch match_gate_member(std::string_view name) {
  for (const GateName& g : kGateNames)
    if (name == g.text) return {g.member, true};
  // A C reader ends the name at a NUL; a reader may drop a lone surrogate.
  name = name.substr(0, name.find('\0'));
  // Every gate name is at most nine letters.
  char folded[10];
  size_t n = 0;
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '\xED' && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0xA0) {
      i += 3;
      continue;
    }
    size_t length = 0;
    char c = fold_to_ascii(name, i, length);
    if (length == 0 || n == sizeof folded) return {};
    folded[n++] = c;
    i += length;
  }
  std::string_view text(folded, n);
  for (const GateName& g : kGateNames)
    if (text == g.text) return {g.member, false};
  return {};
}

namespace {

// Up to two distinct readings of one member: two means readers disagree.
class Readings {
 public:
  void add(std::string value) {
    if (count_ == 2) return;
    if (count_ == 1 && first_ == value) return;
    if (count_ == 0) first_ = std::move(value);
    ++count_;
  }
  bool several() const { return count_ > 1; }

 private:
  std::string first_;
  int count_ = 0;
};

struct Candidate {
  size_t begin = 0;
  size_t end = 0;
  bool closed = false;
  bool has_method = false;
  bool names_method = false;  // a string, not a literal, an object or an array
  Readings methods;
  Readings ids;
  Readings tools;
  int params = 0;
  int arguments = 0;
  bool proto = false;  // a `__proto__` member in it or its params
  SeenRequest last;
  std::optional<std::string> last_id_key;
  std::vector<Json> id_values;  // distinct string and number ids, a few
};

constexpr int kNoCandidate = -1;

struct Frame {
  bool object = false;
  bool expecting_key = true;
  bool under_object = false;
  bool has_key = false;
  GateMember key = GateMember::None;
  uint32_t index = 0;  // array: the next element's position
  size_t begin = 0;
  // The candidate this object is the params of, or kNoCandidate.
  int params_of = kNoCandidate;
  // The candidate this object is the `__proto__` of: a merging reader sees
  // its members where the request has none of that name.
  int through = kNoCandidate;
  // Object: its own candidate. Array: its readings by position, the shim's
  // (id, method, params) and the bridge's (jsonrpc, id, method, params).
  int own = kNoCandidate;
  int by_position[2] = {kNoCandidate, kNoCandidate};
};

struct Layout {
  uint32_t id, method, params;
};
constexpr Layout kLayouts[2] = {{0, 1, 2}, {1, 2, 3}};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_structural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One reading of one piece of a line strict JSON reads: the whole line, or a
// piece cut between two of its tokens, whose brackets need not match.
class Scanner {
 public:
  Scanner(std::string_view line, size_t from, size_t to) : s_(line), i_(from), end_(to) {}

  std::vector<Candidate> run() {
    while (i_ < end_) {
      char c = s_[i_];
      if (is_json_space(c)) {
        ++i_;
      } else if (c == '{' || c == '[') {
        open(c == '{', i_);
        ++i_;
      } else if (c == '}' || c == ']') {
        ++i_;
        close(true);
      } else if (c == ',') {
        ++i_;
        if (Frame* f = top(); f != nullptr && f->object) {
          f->expecting_key = true;
          f->has_key = false;
        }
      } else if (c == ':') {
        ++i_;
        if (Frame* f = top(); f != nullptr && f->object) {
          f->key = pending_key_;
          f->has_key = true;
          f->expecting_key = false;
        }
      } else if (c == '"') {
        token(read_string(), true);
      } else {
        size_t start = i_;
        while (i_ < end_ && !is_json_space(s_[i_]) && !is_structural(s_[i_])) ++i_;
        token(std::string(s_.substr(start, i_ - start)), false);
      }
    }
    while (!stack_.empty() || hidden_ > 0) close(false);
    return std::move(candidates_);
  }

 private:
  Frame* top() { return stack_.empty() || hidden_ > 0 ? nullptr : &stack_.back(); }

  // The string's text, its escapes read; a lone surrogate as generalized
  // UTF-8, as the strict reading reads it.
  std::string read_string() {
    ++i_;
    std::string out;
    while (i_ < end_ && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\' || i_ >= end_) {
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
    if (i_ < end_) ++i_;
    return out;
  }

  uint32_t read_hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= end_ || hex_value(s_[i_]) < 0) return 0xFFFD;
      v = v * 16 + static_cast<uint32_t>(hex_value(s_[i_++]));
    }
    return v;
  }

  uint32_t read_escape_code_point() {
    uint32_t cp = read_hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < end_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
      size_t save = i_;
      i_ += 2;
      uint32_t lo = read_hex4();
      if (lo >= 0xDC00 && lo <= 0xDFFF) return 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      i_ = save;
    }
    return cp;
  }

  static void append_code_point(std::string& out, uint32_t cp) { append_utf8(out, cp); }

  Candidate& candidate(int& slot, size_t begin) {
    if (slot == kNoCandidate) {
      slot = static_cast<int>(candidates_.size());
      candidates_.emplace_back();
      candidates_.back().begin = begin;
    }
    return candidates_[static_cast<size_t>(slot)];
  }

  // The candidate a value of this frame's current member or element counts
  // for, and as which member; none when it counts for nothing.
  struct Target {
    Candidate* candidate = nullptr;
    GateMember member = GateMember::None;
    bool of_params = false;
  };

  Target target_of_value(Frame& f) {
    if (!f.object || f.expecting_key || !f.has_key) return {};
    if (f.key == GateMember::Name || f.key == GateMember::Arguments ||
        (f.key == GateMember::Proto && f.params_of != kNoCandidate)) {
      if (f.params_of == kNoCandidate) return {};
      return {&candidates_[static_cast<size_t>(f.params_of)], f.key, true};
    }
    if (f.key == GateMember::None) return {};
    if (f.through != kNoCandidate) return {&candidates_[static_cast<size_t>(f.through)], f.key};
    // An object inside an array only is a request of its own as well (a
    // batch element) when it is the params of an array read by position.
    if (f.under_object) return {};
    return {&candidate(f.own, f.begin), f.key};
  }

  // An id member or element; `key` none for null, which some readers take
  // for a notification where others kept an earlier id.
  static void note_id(Candidate& c, std::optional<std::string> key, std::optional<Json> scalar) {
    c.ids.add(key.value_or("null"));
    c.last_id_key = std::move(key);
    if (scalar && c.id_values.size() < 4 &&
        std::find(c.id_values.begin(), c.id_values.end(), *scalar) == c.id_values.end())
      c.id_values.push_back(*scalar);
    c.last.id = std::move(scalar);
  }

  // A scalar at the current position: a key, a member's value or an element.
  void token(const std::string& text, bool quoted) {
    Frame* f = top();
    if (f == nullptr) return;
    if (f->object && f->expecting_key) {
      pending_key_ = match_gate_member(text).member;
      return;
    }
    if (f->object) {
      Target t = target_of_value(*f);
      if (t.candidate != nullptr) scalar_member(*t.candidate, t.member, text, quoted);
      f->has_key = false;
      return;
    }
    if (!f->under_object) {
      for (int k = 0; k < 2; ++k) {
        const Layout& layout = kLayouts[k];
        if (f->index == layout.id) {
          auto [key, scalar] = id_of(text, quoted);
          if (key) note_id(candidate(f->by_position[k], f->begin), std::move(key), std::move(scalar));
        } else if (f->index == layout.method && quoted) {
          Candidate& c = candidate(f->by_position[k], f->begin);
          c.has_method = true;
          c.names_method = true;
          c.methods.add("\"" + text);
          c.last.method = text;
        }
      }
    }
    ++f->index;
  }

  static std::pair<std::optional<std::string>, std::optional<Json>> id_of(const std::string& text, bool quoted) {
    if (quoted) {
      Json id(text);
      return {request_id_key(id), std::move(id)};
    }
    if (text == "null") return {};
    auto number = parse_json(text, kGateReading);
    if (number && number->is_number()) return {request_id_key(*number), std::move(*number)};
    return {"?", std::nullopt};
  }

  void scalar_member(Candidate& c, GateMember member, const std::string& text, bool quoted) {
    switch (member) {
      case GateMember::Method:
        c.has_method = true;
        c.names_method |= quoted;
        c.methods.add(quoted ? "\"" + text : std::string("?"));
        // Repeated names: most readers keep the last, and so do we.
        if (quoted) c.last.method = text;
        break;
      case GateMember::Id: {
        auto [key, scalar] = id_of(text, quoted);
        note_id(c, std::move(key), std::move(scalar));
        break;
      }
      case GateMember::Params:
        ++c.params;
        break;
      case GateMember::Name:
        c.tools.add(quoted ? "\"" + text : std::string("?"));
        if (quoted) c.last.tool = text;
        break;
      case GateMember::Arguments:
        ++c.arguments;
        break;
      case GateMember::Proto:
        c.proto = true;
        break;
      case GateMember::None:
        break;
    }
  }

  void open(bool object, size_t at) {
    if (hidden_ > 0 || stack_.size() >= kMaxFrames) {
      ++hidden_;
      return;
    }
    Frame f;
    f.object = object;
    f.begin = at;
    if (Frame* parent = top()) {
      f.under_object = parent->object || parent->under_object;
      if (parent->object) {
        Target t = target_of_value(*parent);
        if (t.candidate != nullptr) {
          // A compound value where the gate reads a member.
          if (t.member == GateMember::Params) {
            ++t.candidate->params;
            if (object) f.params_of = static_cast<int>(t.candidate - candidates_.data());
          } else if (t.member == GateMember::Method) {
            t.candidate->has_method = true;
            t.candidate->methods.add("?");
          } else if (t.member == GateMember::Id) {
            note_id(*t.candidate, "?", std::nullopt);
          } else if (t.member == GateMember::Name) {
            t.candidate->tools.add("?");
          } else if (t.member == GateMember::Arguments) {
            ++t.candidate->arguments;
          } else if (t.member == GateMember::Proto) {
            t.candidate->proto = true;
            int slot = static_cast<int>(t.candidate - candidates_.data());
            if (object) (t.of_params ? f.params_of : f.through) = slot;
          }
        }
        parent->has_key = false;
      } else {
        if (!parent->under_object) {
          for (int k = 0; k < 2; ++k) {
            const Layout& layout = kLayouts[k];
            if (parent->index == layout.id) {
              note_id(candidate(parent->by_position[k], parent->begin), "?", std::nullopt);
            } else if (parent->index == layout.params) {
              Candidate& c = candidate(parent->by_position[k], parent->begin);
              ++c.params;
              if (object) f.params_of = static_cast<int>(&c - candidates_.data());
            }
          }
        }
        ++parent->index;
      }
    }
    stack_.push_back(f);
  }

  void close(bool real) {
    if (hidden_ > 0) {
      --hidden_;
      return;
    }
    if (stack_.empty()) return;
    Frame f = stack_.back();
    stack_.pop_back();
    for (int slot : {f.by_position[1], f.by_position[0], f.own}) {
      if (slot == kNoCandidate) continue;
      Candidate& c = candidates_[static_cast<size_t>(slot)];
      // What names no method is no request; nothing refers to it any more.
      // One with a `__proto__` stays: a deep merge carries it into later lines.
      if (!c.has_method && !c.proto && static_cast<size_t>(slot) + 1 == candidates_.size()) {
        candidates_.pop_back();
        continue;
      }
      c.end = real ? i_ : end_;
      c.closed = real;
    }
  }

  std::string_view s_;
  size_t i_;
  size_t end_;
  std::vector<Frame> stack_;
  size_t hidden_ = 0;
  GateMember pending_key_ = GateMember::None;
  std::vector<Candidate> candidates_;
};

bool same(const SeenRequest& a, const SeenRequest& b) {
  return a.id == b.id && a.method == b.method && a.tool == b.tool;
}

// The requests found so far, and where each stands, to count each once.
struct Found {
  std::vector<ModelRequest> requests;
  std::map<std::pair<size_t, size_t>, std::vector<size_t>> by_place;
};

// Only closed objects count; in a line strict JSON reads every object closes.
void add_requests(Found& found, std::vector<Candidate> candidates) {
  for (Candidate& c : candidates) {
    if ((!c.has_method && !c.proto) || !c.closed) continue;
    ModelRequest r;
    bool call = c.last.method == kToolsCall;
    r.names_method = c.names_method;
    r.prototype = c.proto;
    r.ambiguous = c.methods.several() || c.ids.several() ||
                  (call && (c.tools.several() || c.params > 1 || c.arguments > 1));
    for (Json& id : c.id_values)
      if (!c.last.id || id != *c.last.id) c.last.other_ids.push_back(std::move(id));
    r.seen = std::move(c.last);
    r.id_key = std::move(c.last_id_key);
    r.begin = c.begin;
    r.end = c.end;
    // The same request read the same way in two passes counts once.
    std::vector<size_t>& here = found.by_place[{r.begin, r.end}];
    bool known = false;
    for (size_t k : here) {
      ModelRequest& o = found.requests[k];
      if (o.id_key == r.id_key && same(o.seen, r.seen)) {
        o.ambiguous |= r.ambiguous;
        o.names_method |= r.names_method;
        o.prototype |= r.prototype;
        known = true;
        break;
      }
    }
    if (known) continue;
    here.push_back(found.requests.size());
    found.requests.push_back(std::move(r));
  }
}

}  // namespace

std::vector<ModelRequest> model_requests(std::string_view line) {
  Found found;
  add_requests(found, Scanner(line, 0, line.size()).run());
  return std::move(found.requests);
}

}  // namespace quor
