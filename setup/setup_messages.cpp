/*
 * Turns the body of a message from the setup page into one of the four setup actions. The "action"
 * string must equal one of the four names exactly, case included; any other body yields no action.
 */
#include "setup/setup_messages.h"

#include <string_view>
#include <utility>

namespace quor {

std::optional<SetupAction> setup_action_of(const Json& body) {
  if (!body.is_object() || body.as_object().empty()) return std::nullopt;
  const Json* action = body.find("action");
  if (action == nullptr || !action->is_string()) return std::nullopt;
  static constexpr std::pair<std::string_view, SetupAction> kActions[] = {
      {"start", SetupAction::Start},
      {"openQuorApp", SetupAction::OpenQuorApp},
      {"launchGui", SetupAction::LaunchGui},
      {"quit", SetupAction::Quit},
  };
  for (const auto& [name, value] : kActions)
    if (action->as_string() == name) return value;
  return std::nullopt;
}

}  // namespace quor
