#pragma once
// The four user choices of quor-gui that govern the lock, the second factor
// and the updater, read from and written to the settings store on every use.
//
// A store that cannot be read is logged (once until it reads again) and is
// never taken for a fresh one: two-factor then reads as on, so the lock asks
// for a code whenever a secret is enrolled; the other choices read as their
// defaults, which are the cautious ones; nothing is written over it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings_store.h"

namespace quor {

class SecuritySettings {
 public:
  static constexpr std::string_view kIdleTimeoutMinutesKey = "quor.idleTimeoutMinutes";
  static constexpr std::string_view kHighSecurityTOTPKey = "quor.highSecurityTOTP";
  static constexpr std::string_view kAutoUpdateEnabledKey = "quor.autoUpdateEnabled";
  static constexpr std::string_view kAutoUpdateModeKey = "quor.autoUpdateMode";

  explicit SecuritySettings(SettingsStore& store) : store_(store) {}

  // 15 or 10 when stored as that integer; anything else, 5.
  int idleTimeoutMinutes() const;
  // Stores 15 or 10 unchanged and every other value as 5.
  void setIdleTimeoutMinutes(std::int64_t minutes);

  // The stored Boolean; absent or not a Boolean: false; unreadable store: true.
  bool highSecurityTOTP() const;
  void setHighSecurityTOTP(bool enabled);

  // The stored Boolean; absent or not a Boolean: true.
  bool autoUpdateEnabled() const;
  void setAutoUpdateEnabled(bool enabled);

  // The stored string unchanged; absent or not a string: "notify". Readers
  // treat every value but "silent" as "notify".
  std::string autoUpdateMode() const;
  // Stores "silent" for exactly "silent", else "notify".
  void setAutoUpdateMode(std::string_view mode);

 private:
  // The store's answer; a failure is logged, once until the store reads again.
  Result<std::optional<Json>> read(std::string_view key) const;
  // The stored value; none when absent or unreadable.
  std::optional<Json> stored(std::string_view key) const;
  void store(std::string_view key, Json value);

  SettingsStore& store_;
  mutable std::mutex reportMutex_;
  mutable std::string reportedError_;  // guarded by reportMutex_; empty while the store reads
};

}  // namespace quor
