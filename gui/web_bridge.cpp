/*
 * Checks one message from the dashboard page and carries it out. The origin and the body's shape
 * are checked first, then the lock, then one branch per action reads its typed arguments and calls
 * the target or the settings. The settings detail sent back to the page is built here too.
 */
#include "gui/web_bridge.h"

#include "desktop/opener.h"
#include "desktop/web_origin.h"
#include "gui/gui_log.h"
#include "gui/lock_manager.h"

namespace quor {

namespace {

// A member of another type counts as absent, so "enabled":"true" is treated like a missing key.
const Json* argument(const Json& body, std::string_view key, Json::Type type) {
  const Json* value = body.find(key);
  return value && value->type() == type ? value : nullptr;
}

const std::string* string_argument(const Json& body, std::string_view key) {
  const Json* value = argument(body, key, Json::Type::String);
  return value ? &value->as_string() : nullptr;
}

std::optional<bool> bool_argument(const Json& body, std::string_view key) {
  const Json* value = argument(body, key, Json::Type::Bool);
  if (!value) return std::nullopt;
  return value->as_bool();
}

// An integral number; one too large for 64 bits is no value we store anyway.
std::optional<std::int64_t> integer_argument(const Json& body, std::string_view key) {
  const Json* value = body.find(key);
  if (!value) return std::nullopt;
  if (value->type() == Json::Type::Int) return value->as_int();
  // A UInt above INT64_MAX is clamped, so 18446744073709551615 becomes 9223372036854775807. Any
  // type other than Int or UInt gives no value.
  if (value->type() == Json::Type::UInt) {
    uint64_t u = value->as_uint();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// These are the same eleven actions the dispatch below handles, and the two lists must stay in
// step.
bool is_known(std::string_view action) {
  for (std::string_view known : {"hideWindow", "openURL", "uninstall", "update", "checkForUpdate", "getReleaseInfo",
                                 "getSecuritySettings", "setIdleTimeout", "setAutoUpdate", "setHighSecurity",
                                 "lockNow"})
    if (action == known) return true;
  return false;
}

}  // namespace

void handleWebMessage(const WebMessage& message, std::string_view gatewayOrigin, WebBridgeTarget& target,
                      SecuritySettings& settings) {
  if (!same_web_origin(message.page_uri, gatewayOrigin)) return;
  if (!message.body || !message.body->is_object() || message.body->as_object().empty()) return;
  const Json& body = *message.body;
  const std::string* action_value = string_argument(body, "action");
  if (!action_value) return;
  const std::string& action = *action_value;

  // An unknown action passes this check, so it is logged below as unknown rather than as ignored
  // while locked. Nothing runs for it either way.
  if (target.isLocked() && !actionAllowedWhileLocked(action) && is_known(action)) {
    gui_log("Ignored JS action while locked: " + action);
    return;
  }

  if (action == "hideWindow") {
    target.hideToBackground();
  } else if (action == "openURL") {
    const std::string* url = string_argument(body, "url");
    // A url that is missing, is not a string or is refused by is_openable_url is dropped without a
    // word.
    if (url && is_openable_url(*url)) target.openURL(*url);
  } else if (action == "uninstall") {
    target.confirmAndUninstall();
  } else if (action == "update") {
    target.installVerifiedUpdate();
  } else if (action == "checkForUpdate") {
    // checkForUpdate and getReleaseInfo differ only in the prompt flag.
    target.checkForUpdate(true, true);
  } else if (action == "getReleaseInfo") {
    target.checkForUpdate(true, false);
  } else if (action == "getSecuritySettings") {
    target.sendSecuritySettings();
  } else if (action == "setIdleTimeout") {
    // The settings go back to the page even when minutes is missing or not an integer. The idle
    // timer is reset only after a value has been stored.
    if (auto minutes = integer_argument(body, "minutes")) {
      settings.setIdleTimeoutMinutes(*minutes);
      target.resetIdleTimer();
    }
    target.sendSecuritySettings();
  } else if (action == "setAutoUpdate") {
    // Each key is applied on its own, and a missing or mistyped one leaves that setting as it is.
    if (auto enabled = bool_argument(body, "enabled")) settings.setAutoUpdateEnabled(*enabled);
    if (const std::string* mode = string_argument(body, "mode")) settings.setAutoUpdateMode(*mode);
    target.sendSecuritySettings();
  } else if (action == "setHighSecurity") {
    // A missing or non-bool enabled counts as false.
    target.handleHighSecurityToggle(bool_argument(body, "enabled").value_or(false));
  } else if (action == "lockNow") {
    target.lockNow();
  } else {
    gui_log("Unknown JS action: " + action);
  }
}

Json securitySettingsDetail(const SecuritySettings& settings, bool totpEnrolled) {
  return JsonObject{
      {"idleTimeoutMinutes", settings.idleTimeoutMinutes()},
      {"highSecurityTOTP", settings.highSecurityTOTP()},
      {"totpEnrolled", totpEnrolled},
      {"autoUpdateEnabled", settings.autoUpdateEnabled()},
      {"autoUpdateMode", settings.autoUpdateMode()},
  };
}

}  // namespace quor
