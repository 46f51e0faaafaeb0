#pragma once
// Every request that some plausible server reader may see in an agent line
// that strict JSON reads as one value. Such readers still differ from ours,
// and from each other: Go's encoding/json and .NET match member names without
// regard to case; generic readers keep the last of repeated members, a few the
// first; some run a batch element by element or read an array by position
// (id, method, params or jsonrpc, id, method, params); and a reader that ends
// lines where the relay does not (a lone CR to Python's text mode, Node's
// readline and Java's readLine; U+0085, U+2028 and U+2029 to Python's
// str.splitlines()) reads each piece on its own. Lines strict JSON cannot
// read never reach a server, so no lenient grammar is modelled here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor {

// The members the gate reads: of a request, and of its params.
enum class GateMember : uint8_t { None, Id, Method, Params, Name, Arguments };

struct MemberMatch {
  GateMember member = GateMember::None;
  bool exact = false;  // spelled exactly, not only equal under case folding
};

// Which member a name stands for to a reader that matches names with Unicode
// case folding ("METHOD", "paramſ" with U+017F, "ıd" with U+0131).
MemberMatch match_gate_member(std::string_view name);

// A line end that some reader sees inside the line and the relay does not:
// a lone CR, or a separator of str.splitlines() (VT, FF, FS, GS, RS, U+0085,
// U+2028, U+2029).
bool has_hidden_line_end(std::string_view line);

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
};

// Every request some reader sees in a line that strict JSON reads as one
// value, each once: the line whole first, then each piece a reader that ends
// lines at a lone CR reads (every object closed in it, since some of those
// readers take the first value and ignore the rest), then each piece of
// str.splitlines() that json.loads() reads. Objects inside objects are
// arguments and results, never requests.
std::vector<ModelRequest> model_requests(std::string_view line);

}  // namespace quor
