// The shim's and the bridge's reading of an agent line, held against a
// lenient JSON reader (nlohmann::json with comments skipped, the last of
// repeated members kept) that also reads each piece of the line a reader may
// split it into. A line that a program forwards, because it reads
// no request in it or one that is not a tools/call, must not be a tools/call
// to that reader; and where a program reads a tools/call and that reader reads
// the line too, both see the same method and tool.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/agent_line.h"
#include "gate/request_reader.h"

namespace {

using nlohmann::json;

std::optional<json> lenient(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool is_tools_call(const json& j) {
  if (!j.is_object()) return false;
  auto m = j.find("method");
  return m != j.end() && m->is_string() && m->get<std::string>() == "tools/call";
}

// A tools/call this reader would run: the object itself, or one element of a
// batch.
bool runs_tools_call(const json& j) {
  if (is_tools_call(j)) return true;
  if (j.is_array()) {
    for (const json& element : j)
      if (is_tools_call(element)) return true;
  }
  return false;
}

// The line whole, and the pieces between the line ends that some reader sees
// in it: a lone CR, the other separators of Python's str.splitlines(), and a
// NUL, where a C reader stops.
std::vector<std::string_view> readings(std::string_view line) {
  std::vector<std::string_view> out = {line};
  size_t start = 0;
  auto cut = [&](size_t at, size_t width) {
    out.push_back(line.substr(start, at - start));
    start = at + width;
  };
  for (size_t i = 0; i < line.size();) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c == '\r' || c == '\n' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e) || c == 0) {
      cut(i, 1);
      i += 1;
    } else if (c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0x85) {
      cut(i, 2);
      i += 2;
    } else if (c == 0xe2 && i + 2 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(line[i + 2]) & 0xfe) == 0xa8) {
      cut(i, 3);
      i += 3;
    } else {
      ++i;
    }
  }
  if (start > 0) out.push_back(line.substr(start));
  return out;
}

[[noreturn]] void fault(const char* program, const char* what, std::string_view line) {
  std::fprintf(stderr, "%s: %s: %.*s\n", program, what, static_cast<int>(line.size()), line.data());
  std::abort();
}

// A batch goes to the server as it is when none of its elements is a call.
bool forwarded_as_it_is(const quor::AgentLine& judged) {
  switch (judged.kind) {
    case quor::AgentLineKind::NotARequest: return true;
    case quor::AgentLineKind::Request: return judged.request->method != "tools/call";
    case quor::AgentLineKind::Batch:
      for (const quor::AgentLine& e : judged.elements)
        if (!forwarded_as_it_is(e)) return false;
      return true;
    default: return false;
  }
}

void check(const char* program, const quor::RequestForm& form, std::string_view line) {
  quor::AgentLine judged = quor::judge_agent_line(line, form);
  if (judged.kind == quor::AgentLineKind::Unjudgeable) {
    if (judged.seen.empty()) fault(program, "blocked without a request", line);
    return;
  }
  // Held back, whatever it holds.
  if (judged.kind == quor::AgentLineKind::Unreadable) {
    if (!quor::one_json_value_error(quor::trim_request_line(line))) fault(program, "refuses one value", line);
    return;
  }
  bool forwarded = forwarded_as_it_is(judged);
  if (!forwarded && judged.kind == quor::AgentLineKind::Batch) return;
  if (forwarded) {
    for (std::string_view piece : readings(judged.forwarded(line))) {
      auto j = lenient(piece);
      if (j && runs_tools_call(*j)) fault(program, "forwards a tools/call", line);
    }
    return;
  }
  auto j = lenient(line);
  if (!j || !j->is_object()) return;
  if (!is_tools_call(*j)) fault(program, "reads a tools/call the lenient reader does not", line);
  std::optional<std::string> tool;
  auto params = j->find("params");
  if (params != j->end() && params->is_object()) {
    auto name = params->find("name");
    if (name != params->end() && name->is_string()) tool = name->get<std::string>();
  }
  if (tool != judged.request->tool) fault(program, "reads another tool", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The relay hands over one line, up to and with its line feed.
  if (size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf + 1);
  check("shim", quor::kShimRequestForm, line);
  check("bridge", quor::kBridgeRequestForm, line);
  return 0;
}
