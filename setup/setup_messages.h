#pragma once
// The setup page's "quor" messages: an object whose "action" names one of
// four actions, none with arguments.

#include <optional>

#include "base/json.h"

namespace quor {

enum class SetupAction { Start, OpenQuorApp, LaunchGui, Quit };

// The action of a message body; none for a body that is not a non-empty
// object, has no string "action", or names another action (all ignored
// without a log line).
std::optional<SetupAction> setup_action_of(const Json& body);

}  // namespace quor
