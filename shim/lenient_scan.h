#pragma once
// A forgiving second look at an agent line that the request reader rejected:
// does some server reader still see a request in it? Repeated names, nesting
// past any limit, lone surrogate escapes, NaN, single quotes, bare names and
// trailing junk are all taken in stride.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

struct LenientRequest {
  // The request's id when it reads as a string or a number.
  std::optional<Json> id;
  std::optional<std::string> method;  // when the method is a string
  std::optional<std::string> tool;    // `params.name`, when a string
};

// The shallowest object with a `method` member (or a top-level array whose
// second element is a string, the positional form), or none.
std::optional<LenientRequest> lenient_scan_request(std::string_view line);

}  // namespace quor
