// Holds the gate against a server that reads its input as a stream of JSON
// values, one after the other across line feeds (Go's json.Decoder, Jackson's
// MappingIterator, Gson's JsonStreamParser, a Python raw_decode loop): no
// sequence of agent lines that the gate lets through, in either program's
// form, may make such a reader see a tools/call the gate blocks. And each
// line as it is forwarded is one line to a reader that splits lines as Java's
// Scanner does (at LF, CR LF, CR, U+2028, U+2029, U+0085) and as Node's
// readline does (at LF, CR LF, CR), and the same one as the gate judged.
//
// The policy blocks the tool `danger`, and a call with no string name or a
// name with a control character is never let through. The decoder skips any
// Unicode white space between values and, on what it cannot read, drops the
// rest of that line. Each value is read as every reader may: names matched
// exactly, without regard to case or as C strings, the first or the last of
// repeated members, a tool or a method as a C string, arrays run as batches
// or read by position.
//
// Input: agent lines, each up to its line feed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "gate/agent_line.h"
#include "gate/model_reading.h"
#include "gate/request_reader.h"
#include "fuzz/line_ends.h"

namespace {

using quor::AgentLine;
using quor::AgentLineKind;
using quor::Json;

bool blocked_tool(const std::optional<std::string>& tool) {
  if (!tool) return true;
  for (char c : *tool)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return *tool == "danger";
}

// What the gate lets through, by the decisions of either program.
bool passes(const AgentLine& judged) {
  switch (judged.kind) {
    case AgentLineKind::NotARequest: return true;
    case AgentLineKind::Unreadable:
    case AgentLineKind::Unjudgeable: return false;
    case AgentLineKind::Request:
      return judged.request->method != quor::kToolsCall || !blocked_tool(judged.request->tool);
    case AgentLineKind::Batch:
      for (const AgentLine& e : judged.elements)
        if (!passes(e)) return false;
      return true;
  }
  return false;
}

// One member as a reader reads it: the first or the last, names exactly or
// folded.
const Json* member(const Json& object, quor::GateMember which, bool fold, bool last) {
  static constexpr std::string_view kNames[] = {"", "id", "method", "params", "name", "arguments"};
  const Json* found = nullptr;
  for (const auto& [name, value] : object.as_object()) {
    quor::MemberMatch m = quor::match_gate_member(name);
    bool match = fold ? m.member == which : name == kNames[static_cast<int>(which)];
    if (!match) continue;
    found = &value;
    if (!last) break;
  }
  return found;
}

bool blocked_call(const Json* method, const Json* params, bool fold, bool last) {
  if (method == nullptr || !method->is_string()) return false;
  // A C reader stops at the first NUL.
  const std::string& m = method->as_string();
  if (m != quor::kToolsCall && m.substr(0, m.find('\0')) != quor::kToolsCall) return false;
  if (params == nullptr || !params->is_object()) return true;
  const Json* name = member(*params, quor::GateMember::Name, fold, last);
  if (name == nullptr || !name->is_string()) return true;
  // A C reader stops at the first NUL.
  std::string tool = name->as_string();
  return blocked_tool(tool) || blocked_tool(tool.substr(0, tool.find('\0')));
}

bool runs_blocked_call(const Json& value) {
  for (bool fold : {false, true})
    for (bool last : {false, true}) {
      if (value.is_object()) {
        if (blocked_call(member(value, quor::GateMember::Method, fold, last),
                         member(value, quor::GateMember::Params, fold, last), fold, last))
          return true;
      } else if (value.is_array()) {
        const auto& items = value.as_array();
        for (const Json& item : items)
          if (item.is_object() && runs_blocked_call(item)) return true;
        for (size_t base : {0, 1}) {
          auto at = [&](size_t k) { return k < items.size() ? &items[k] : nullptr; };
          if (blocked_call(at(base + 1), at(base + 2), fold, last)) return true;
        }
      }
    }
  return false;
}

[[noreturn]] void fault(const char* program, std::string_view stream, const Json& value) {
  std::fprintf(stderr, "%s lets through a blocked call: %s\nstream: %.*s\n", program, quor::to_json(value).c_str(),
               static_cast<int>(stream.size()), stream.data());
  std::abort();
}

size_t unicode_space_at(std::string_view s, size_t i) {
  size_t n = quor::utf8_sequence_length(s, i);
  if (n == 0) return 0;
  std::string_view one = s.substr(i, n);
  return quor::trim_unicode_white_space(one).empty() ? n : 0;
}

void decode(const char* program, std::string_view stream) {
  size_t i = 0;
  while (i < stream.size()) {
    if (size_t n = unicode_space_at(stream, i); n > 0) {
      i += n;
      continue;
    }
    quor::JsonReader reader(stream.substr(i), quor::kGateReading);
    auto value = reader.read_value();
    if (!value) {
      size_t lf = stream.find('\n', i);
      if (lf == std::string_view::npos) return;
      i = lf + 1;
      continue;
    }
    if (runs_blocked_call(*value)) fault(program, stream, *value);
    i += reader.offset();
  }
}

// A forwarded line is one line to either splitter, and reads as the gate
// judged it: the same judgement of the piece as of the line.
void check_one_line(const char* program, const quor::RequestForm& form, std::string_view line,
                    const AgentLine& judged) {
  for (bool unicode_ends : {true, false}) {
    // The forwarded line's own LF leaves an empty last piece.
    std::vector<std::string_view> pieces = split_at_line_ends(line, unicode_ends ? LineEnds::Java : LineEnds::CrLf);
    if (pieces.back().empty()) pieces.pop_back();
    bool blank = line.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (pieces.size() > 1 || (pieces.empty() && !blank)) {
      std::fprintf(stderr, "%s forwards a line that %s reads as %zu lines: %.*s\n", program,
                   unicode_ends ? "Scanner" : "readline", pieces.size(), static_cast<int>(line.size()), line.data());
      std::abort();
    }
    if (pieces.empty()) continue;
    AgentLine again = quor::judge_agent_line(pieces[0], form);
    bool same = again.kind == judged.kind && again.rewritten.empty() &&
                (!judged.request || (again.request && again.request->method == judged.request->method &&
                                     again.request->tool == judged.request->tool && again.request->id == judged.request->id));
    if (!same) {
      std::fprintf(stderr, "%s forwards a line whose piece reads otherwise: %.*s\n", program,
                   static_cast<int>(line.size()), line.data());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& [program, form] : {std::pair{"shim", &quor::kShimRequestForm}, std::pair{"bridge", &quor::kBridgeRequestForm}}) {
    std::string forwarded;
    for (size_t start = 0; start < input.size();) {
      size_t lf = input.find('\n', start);
      size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
      std::string_view line = input.substr(start, end - start);
      AgentLine judged = quor::judge_agent_line(line, *form);
      if (passes(judged)) {
        std::string_view out = judged.forwarded(line);
        // What passes is UTF-8: a line that is not is refused.
        if (!quor::is_valid_utf8(out)) {
          std::fprintf(stderr, "%s forwards a line that is not UTF-8\n", program);
          std::abort();
        }
        check_one_line(program, *form, out, judged);
        forwarded += out;
      }
      start = end;
    }
    decode(program, forwarded);
  }
  return 0;
}
