#pragma once
// Every request that some plausible server reader may see in an agent line.
// Readers differ from our strict one, and from each other: a text-mode Python
// reader ends a line at a lone carriage return (str.splitlines() at a few
// more characters, a C reader at a NUL); Go's encoding/json and .NET match
// member names without regard to case; JSON5, Json.NET and Gson skip comments
// and take single quotes, bare names, NaN and "=" or ";" in stride; generic
// readers keep the last of repeated members, a few the first; JSON5 takes
// more characters for white space than JSON, Gson takes them for part of a
// bare word; some run a batch element by element or read an array by
// position (id, method, params or jsonrpc, id, method, params). The scan reads
// a line each of these ways.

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
// a lone CR, a separator of str.splitlines() (VT, FF, FS, GS, RS, U+0085,
// U+2028, U+2029), or a NUL.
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
  // Some reader reads its method as a name (a string, or a bare word Gson
  // takes for one); an object or array there is no method to any reader.
  bool names_method = false;
  // Readers disagree on its id or method, or, in a tools/call, on its tool,
  // its params or its arguments (repeated or case-varied members).
  bool ambiguous = false;
};

// Every request some reader sees, each once: the line whole first, then as
// a reader that splits it at hidden line ends sees it (where only requests
// closed within a piece count: anything cut off is an error to such a
// reader). Objects inside objects are arguments and results, never requests.
std::vector<ModelRequest> model_requests(std::string_view line);

}  // namespace quor
