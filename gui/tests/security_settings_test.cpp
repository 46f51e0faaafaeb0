#include "gui/security_settings.h"

#include <gtest/gtest.h>

#include "gui/tests/gui_test_support.h"

namespace quor {
namespace {

TEST(SecuritySettings, AFreshInstallationReadsTheDefaults) {
  testing::SettingsInTempHome s;
  SecuritySettings settings(s.store);
  EXPECT_EQ(settings.idleTimeoutMinutes(), 5);
  EXPECT_FALSE(settings.highSecurityTOTP());
  EXPECT_TRUE(settings.autoUpdateEnabled());
  EXPECT_EQ(settings.autoUpdateMode(), "notify");
}

TEST(SecuritySettings, StoredValuesOfTheWrongTypeReadAsTheDefault) {
  struct Case {
    std::string_view key;
    Json stored;
    Json read;  // what the getter gives
  };
  const Case cases[] = {
      {SecuritySettings::kIdleTimeoutMinutesKey, 10, 10},
      {SecuritySettings::kIdleTimeoutMinutesKey, 15, 15},
      {SecuritySettings::kIdleTimeoutMinutesKey, 7, 5},
      {SecuritySettings::kIdleTimeoutMinutesKey, -10, 5},
      {SecuritySettings::kIdleTimeoutMinutesKey, "10", 5},
      {SecuritySettings::kIdleTimeoutMinutesKey, 10.5, 5},
      {SecuritySettings::kIdleTimeoutMinutesKey, true, 5},
      {SecuritySettings::kHighSecurityTOTPKey, true, true},
      {SecuritySettings::kHighSecurityTOTPKey, "true", false},
      {SecuritySettings::kHighSecurityTOTPKey, 1, false},
      {SecuritySettings::kAutoUpdateEnabledKey, false, false},
      {SecuritySettings::kAutoUpdateEnabledKey, "false", true},
      {SecuritySettings::kAutoUpdateEnabledKey, 0, true},
      // The mode is not narrowed when read.
      {SecuritySettings::kAutoUpdateModeKey, "silent", "silent"},
      {SecuritySettings::kAutoUpdateModeKey, "Silent", "Silent"},
      {SecuritySettings::kAutoUpdateModeKey, 3, "notify"},
  };
  for (const Case& c : cases) {
    testing::SettingsInTempHome s;
    ASSERT_TRUE(s.store.set(c.key, c.stored).ok());
    SecuritySettings settings(s.store);
    Json read;
    if (c.key == SecuritySettings::kIdleTimeoutMinutesKey) read = settings.idleTimeoutMinutes();
    if (c.key == SecuritySettings::kHighSecurityTOTPKey) read = settings.highSecurityTOTP();
    if (c.key == SecuritySettings::kAutoUpdateEnabledKey) read = settings.autoUpdateEnabled();
    if (c.key == SecuritySettings::kAutoUpdateModeKey) read = settings.autoUpdateMode();
    EXPECT_EQ(read, c.read) << c.key << " stored as " << to_json(c.stored);
  }
}

TEST(SecuritySettings, SettersNarrowTimeoutAndMode) {
  testing::SettingsInTempHome s;
  SecuritySettings settings(s.store);
  const std::pair<std::int64_t, int> timeouts[] = {{10, 10}, {15, 15}, {7, 5}, {0, 5}, {-1, 5}, {30, 5}, {5, 5}};
  for (auto [set, stored] : timeouts) {
    settings.setIdleTimeoutMinutes(set);
    EXPECT_EQ(s.store.get(SecuritySettings::kIdleTimeoutMinutesKey), Json(stored)) << set;
  }
  const std::pair<const char*, const char*> modes[] = {
      {"silent", "silent"}, {"SILENT", "notify"}, {"", "notify"}, {"notify", "notify"}, {"other", "notify"}};
  for (auto [set, stored] : modes) {
    settings.setAutoUpdateMode(set);
    EXPECT_EQ(s.store.get(SecuritySettings::kAutoUpdateModeKey), Json(stored)) << set;
  }
  settings.setHighSecurityTOTP(true);
  settings.setAutoUpdateEnabled(false);
  EXPECT_TRUE(settings.highSecurityTOTP());
  EXPECT_FALSE(settings.autoUpdateEnabled());
}

}  // namespace
}  // namespace quor
