#pragma once
#include <string_view>

namespace quor {

// Dotted versions, part by part: 1 when `a` is newer, -1 when older, 0 when
// equal. Empty parts are dropped, a part that is not a whole (optionally
// signed) decimal integer counts as 0, and missing parts count as 0.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace quor
