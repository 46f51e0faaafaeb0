/*
 * Tests SecuritySettings over a settings store in a temporary home. It covers the defaults, how
 * stored values of the wrong type or range read, and what the setters write. It also covers how an
 * unreadable file is read cautiously, left untouched by setters and logged. Each loop case makes
 * its own home, so stored values do not carry between cases.
 */
#include "gui/security_settings.h"

#include <fstream>
#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/paths.h"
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
  // Of these time-outs only 10 and 15 survive; 7, negatives, strings, fractions and booleans read
  // as 5. The two switches accept only JSON booleans, never strings or numbers.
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
  // Pairs of value set and value stored: 7, 0, -1 and 30 are written as 5, so only 5, 10 and 15
  // pass unchanged.
  const std::pair<std::int64_t, int> timeouts[] = {{10, 10}, {15, 15}, {7, 5}, {0, 5}, {-1, 5}, {30, 5}, {5, 5}};
  for (auto [set, stored] : timeouts) {
    settings.setIdleTimeoutMinutes(set);
    EXPECT_EQ(*s.store.get(SecuritySettings::kIdleTimeoutMinutesKey), Json(stored)) << set;
  }
  const std::pair<const char*, const char*> modes[] = {
      {"silent", "silent"}, {"SILENT", "notify"}, {"", "notify"}, {"notify", "notify"}, {"other", "notify"}};
  for (auto [set, stored] : modes) {
    settings.setAutoUpdateMode(set);
    EXPECT_EQ(*s.store.get(SecuritySettings::kAutoUpdateModeKey), Json(stored)) << set;
  }
  settings.setHighSecurityTOTP(true);
  settings.setAutoUpdateEnabled(false);
  EXPECT_TRUE(settings.highSecurityTOTP());
  EXPECT_FALSE(settings.autoUpdateEnabled());
}

// A hand edit that left a stray comma must not switch the second factor off
// nor lose the other keys at the next change.
TEST(SecuritySettings, ABrokenFileReadsCautiouslyIsKeptAndIsReportedOnce) {
  testing::SettingsInTempHome s;
  testing::CapturedGuiLog log;
  // The trailing comma makes this invalid JSON.
  const std::string broken =
      R"({"quor.highSecurityTOTP": true, "quor.idleTimeoutMinutes": 15, "quor.autoUpdateMode": "silent",})";
  ASSERT_EQ(create_directories(parent_path(s.store.path()), 0700), 0);
  std::ofstream(s.store.path()) << broken;
  SecuritySettings settings(s.store);

  // The second factor reads as on while the other keys fall back to defaults, although the file
  // holds 15 minutes and silent.
  EXPECT_TRUE(settings.highSecurityTOTP());
  EXPECT_EQ(settings.idleTimeoutMinutes(), 5);
  EXPECT_TRUE(settings.autoUpdateEnabled());
  EXPECT_EQ(settings.autoUpdateMode(), "notify");
  // Four reads gave one log line, so the report is not repeated while the file stays broken.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[quor-gui] Settings unreadable, cannot read " + s.store.path() + ": "))
      << log.lines()[0];

  // Setters do not overwrite a file they cannot read: the file stays byte for byte, and each
  // failed save adds a log line.
  settings.setIdleTimeoutMinutes(10);
  settings.setHighSecurityTOTP(false);
  EXPECT_EQ(*read_file(s.store.path()), broken);
  EXPECT_TRUE(settings.highSecurityTOTP());
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_TRUE(log.lines()[1].starts_with("[quor-gui] Failed to save quor.idleTimeoutMinutes: cannot read "))
      << log.lines()[1];

  // Mended by hand: read as written; broken again: said again.
  std::ofstream(s.store.path()) << R"({"quor.highSecurityTOTP": false, "quor.idleTimeoutMinutes": 15})";
  // The file is read again at each get, so a mended file takes effect on the same object.
  EXPECT_FALSE(settings.highSecurityTOTP());
  EXPECT_EQ(settings.idleTimeoutMinutes(), 15);
  std::ofstream(s.store.path()) << "{";
  EXPECT_TRUE(settings.highSecurityTOTP());
  // Breaking the file again after a good read logs again, making four lines.
  EXPECT_EQ(log.lines().size(), 4u);
}

}  // namespace
}  // namespace quor
