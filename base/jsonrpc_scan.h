#pragma once

#include <string_view>

namespace quor {

// Lenient look at a line that the strict reader rejected: true when it is an
// object with a member named "method", or an array holding such an object.
// Accepts what some servers accept and the strict reader does not (repeated
// names, nesting past the limit, lone surrogate escapes, NaN, trailing junk),
// so that such a line is never forwarded unchecked.
bool lenient_request_scan(std::string_view line);

}  // namespace quor
