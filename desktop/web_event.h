#pragma once
// The events that the desktop programs dispatch on their page's window to
// answer its "quor" messages.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quor {

// "window.dispatchEvent(new CustomEvent('<event>', {detail: <JSON>}))"; none
// when the detail has no JSON text (a number that is not finite, text that is
// not UTF-8).
std::optional<std::string> eventScript(std::string_view event, const Json& detail);

}  // namespace quor
