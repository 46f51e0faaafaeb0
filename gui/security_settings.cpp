/*
 * Typed accessors over a key-value store for the security settings. Each getter reads through
 * read(), which logs a failure once per distinct message. A missing, mistyped or out-of-range
 * value falls back to a default, and only the two-factor flag reads an unreadable store as on.
 * Setters normalise the value before storing and only log a failed save.
 */
#include "gui/security_settings.h"

#include "gui/gui_log.h"

namespace quor {

Result<std::optional<Json>> SecuritySettings::read(std::string_view key) const {
  auto value = store_.get(key);
  // Guards reportedError_, which read() changes although it is const.
  std::lock_guard lock(reportMutex_);
  if (value) {
    // Cleared on success, so the same error coming back later is logged again.
    reportedError_.clear();
    return value;
  }
  // Read on every input event by the idle timer: say it once, not each time.
  if (value.error().message() != reportedError_) {
    reportedError_ = value.error().message();
    gui_log("Settings unreadable, " + reportedError_ +
            ". Until the file is mended or removed, two-factor counts as on, the other settings are their "
            "defaults, and changes are not saved.");
  }
  return value;
}

std::optional<Json> SecuritySettings::stored(std::string_view key) const {
  auto value = read(key);
  return value ? std::move(*value) : std::nullopt;
}

void SecuritySettings::store(std::string_view key, Json value) {
  if (auto stored = store_.set(key, std::move(value)); !stored)
    gui_log("Failed to save " + std::string(key) + ": " + stored.error().message());
}

int SecuritySettings::idleTimeoutMinutes() const {
  auto value = stored(kIdleTimeoutMinutesKey);
  if (value && value->type() == Json::Type::UInt) {
    uint64_t minutes = value->as_uint();
    // Only 10 and 15 are kept; any other number, such as 0 or 30, falls back to 5.
    if (minutes == 15 || minutes == 10) return static_cast<int>(minutes);
  }
  return 5;
}

void SecuritySettings::setIdleTimeoutMinutes(std::int64_t minutes) {
  store(kIdleTimeoutMinutesKey, minutes == 15 || minutes == 10 ? Json(minutes) : Json(5));
}

bool SecuritySettings::highSecurityTOTP() const {
  auto value = read(kHighSecurityTOTPKey);
  // Unreadable: on, so a broken file never turns the second factor off.
  if (!value) return true;
  // A missing key or a non-boolean value counts as off.
  return *value && (*value)->is_bool() && (*value)->as_bool();
}

void SecuritySettings::setHighSecurityTOTP(bool enabled) { store(kHighSecurityTOTPKey, enabled); }

bool SecuritySettings::autoUpdateEnabled() const {
  auto value = stored(kAutoUpdateEnabledKey);
  // A missing or non-boolean value counts as on.
  return value && value->is_bool() ? value->as_bool() : true;
}

void SecuritySettings::setAutoUpdateEnabled(bool enabled) { store(kAutoUpdateEnabledKey, enabled); }

std::string SecuritySettings::autoUpdateMode() const {
  auto value = stored(kAutoUpdateModeKey);
  return value && value->is_string() ? value->as_string() : "notify";
}

void SecuritySettings::setAutoUpdateMode(std::string_view mode) {
  // Any mode other than "silent" is stored as "notify".
  store(kAutoUpdateModeKey, mode == "silent" ? "silent" : "notify");
}

}  // namespace quor
