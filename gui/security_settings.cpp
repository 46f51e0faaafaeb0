#include "gui/security_settings.h"

#include "gui/gui_log.h"

namespace quor {

namespace {

bool stored_bool(const SettingsStore& store, std::string_view key, bool fallback) {
  auto value = store.get(key);
  return value && value->is_bool() ? value->as_bool() : fallback;
}

}  // namespace

void SecuritySettings::store(std::string_view key, Json value) {
  if (auto stored = store_.set(key, std::move(value)); !stored)
    gui_log("Failed to save " + std::string(key) + ": " + stored.error().message());
}

int SecuritySettings::idleTimeoutMinutes() const {
  auto value = store_.get(kIdleTimeoutMinutesKey);
  if (value && value->type() == Json::Type::UInt) {
    uint64_t minutes = value->as_uint();
    if (minutes == 15 || minutes == 10) return static_cast<int>(minutes);
  }
  return 5;
}

void SecuritySettings::setIdleTimeoutMinutes(std::int64_t minutes) {
  store(kIdleTimeoutMinutesKey, minutes == 15 || minutes == 10 ? Json(minutes) : Json(5));
}

bool SecuritySettings::highSecurityTOTP() const { return stored_bool(store_, kHighSecurityTOTPKey, false); }

void SecuritySettings::setHighSecurityTOTP(bool enabled) { store(kHighSecurityTOTPKey, enabled); }

bool SecuritySettings::autoUpdateEnabled() const { return stored_bool(store_, kAutoUpdateEnabledKey, true); }

void SecuritySettings::setAutoUpdateEnabled(bool enabled) { store(kAutoUpdateEnabledKey, enabled); }

std::string SecuritySettings::autoUpdateMode() const {
  auto value = store_.get(kAutoUpdateModeKey);
  return value && value->is_string() ? value->as_string() : "notify";
}

void SecuritySettings::setAutoUpdateMode(std::string_view mode) {
  store(kAutoUpdateModeKey, mode == "silent" ? "silent" : "notify");
}

}  // namespace quor
