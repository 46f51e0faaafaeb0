#pragma once
// A forgiving second look at an agent line that the request reader rejected:
// does some server reader still see a request in it? Repeated names, nesting
// past any limit, lone surrogate escapes, NaN, single quotes, bare names and
// trailing junk are all taken in stride.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quor {

struct LenientRequest {
  // The request's id when it reads as a string or a number.
  std::optional<Json> id;
  std::optional<std::string> method;  // when the method is a string
  std::optional<std::string> tool;    // `params.name`, when a string
};

// Where a request written as an array keeps its members.
struct PositionalForm {
  size_t id = 0;
  size_t method = 1;
  size_t params = 2;
};

// The request a lenient reader would see: the shallowest object with a
// `method` member that lies in no other object (the line itself, or inside
// arrays only, as in a batch), or a top-level array read positionally when its
// method position holds a string; or none. Objects inside other objects are
// arguments and results, never requests.
std::optional<LenientRequest> lenient_scan_request(std::string_view line, PositionalForm form = {});

// Every request at that shallowest level, in line order: each element of a
// batch that is one.
std::vector<LenientRequest> lenient_scan_requests(std::string_view line, PositionalForm form = {});

}  // namespace quor
