#pragma once
// Every request that some plausible server reader may see in an agent line
// that strict JSON reads as one value. Such readers still differ from ours,
// and from each other: Go's encoding/json, .NET and cJSON match member names
// without regard to case; a C reader ends a name at a NUL; generic readers
// keep the last of repeated members, a few (cJSON) the first; some run a batch
// element by element or read an array by position (id, method, params or
// jsonrpc, id, method, params); JavaScript readers that merge a request into
// defaults (Object.assign) see the members of a `__proto__` member as its
// own. No reader ends a line inside a line the gate forwards (it forwards the
// line ends some readers see as escapes or spaces), and lines strict JSON
// cannot read never reach a server, so neither hidden line ends nor a lenient
// grammar is modelled here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor {

// The members the gate reads: of a request, and of its params.
// Proto: `__proto__`, which a JavaScript reader that merges the request into
// defaults (Object.assign) takes for the prototype of what it builds.
enum class GateMember : uint8_t { None, Id, Method, Params, Name, Arguments, Proto };

struct MemberMatch {
  GateMember member = GateMember::None;
  bool exact = false;  // spelled exactly, not only equal under case folding
};

// Which member a name stands for to a reader that matches names with Unicode
// case folding ("METHOD", "paramſ" with U+017F, "ıd" with U+0131), reads it as
// a C string ("method\u0000x" is method) or drops a lone surrogate from it.
MemberMatch match_gate_member(std::string_view name);

// A request as most readers read it: the last of repeated members, names
// matched without regard to case.
struct SeenRequest {
  std::optional<Json> id;             // when it reads as a string or a number
  std::optional<std::string> method;  // when a string
  std::optional<std::string> tool;    // params.name, when a string
  // Other string or number ids that other readers read (an earlier member,
  // or one in another case).
  std::vector<Json> other_ids;
};

struct ModelRequest {
  SeenRequest seen;
  // The id's key as any reader reads it: request_id_key() of a string or a
  // number, "?" for another value; none when absent or null.
  std::optional<std::string> id_key;
  // Where the object or array stands in the line.
  size_t begin = 0;
  size_t end = 0;
  // Some reader reads its method as a string; an object, an array or a
  // literal there is no method to any reader.
  bool names_method = false;
  // Readers disagree on its id or method, or, in a tools/call, on its tool,
  // its params or its arguments (repeated or case-varied members).
  bool ambiguous = false;
  // It or its params has a `__proto__` member: a merging reader sees that
  // object's members as well, and a deep merge that follows it into every
  // object's prototype reads later lines differently too.
  bool prototype = false;
};

// Every request some reader sees in a line that strict JSON reads as one
// value, each once. Objects inside objects are arguments and results, never
// requests.
std::vector<ModelRequest> model_requests(std::string_view line);

}  // namespace quor
