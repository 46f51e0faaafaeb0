#include "desktop/settings_store.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempHome;

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(JsonFileSettingsStore, LivesUnderTheConfigFolderOfHome) {
  TempHome home;
  EXPECT_EQ(JsonFileSettingsStore::default_path(), home.path() + "/.config/quor/settings.json");
}

TEST(JsonFileSettingsStore, WritesCreateThePrivateFolderAndKeepOtherKeys) {
  TempHome home;
  JsonFileSettingsStore store(JsonFileSettingsStore::default_path());
  EXPECT_FALSE(store.get("quor.idleTimeoutMinutes"));
  ASSERT_TRUE(store.set("quor.idleTimeoutMinutes", 10).ok());
  ASSERT_TRUE(store.set("quor.autoUpdateMode", "silent").ok());
  ASSERT_TRUE(store.set("quor.idleTimeoutMinutes", 15).ok());
  EXPECT_EQ(store.get("quor.idleTimeoutMinutes"), Json(15));
  EXPECT_EQ(store.get("quor.autoUpdateMode"), Json("silent"));

  struct stat st{};
  ASSERT_EQ(::stat((home.path() + "/.config/quor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing of the temporary files is left beside it.
  auto doc = parse_json(*read_file(store.path()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->as_object().size(), 2u);
}

TEST(JsonFileSettingsStore, EveryReadGoesToTheFile) {
  TempHome home;
  JsonFileSettingsStore store(home.path() + "/settings.json");
  ASSERT_TRUE(store.set("quor.highSecurityTOTP", true).ok());
  write_text(store.path(), R"({"quor.highSecurityTOTP": false})");
  EXPECT_EQ(store.get("quor.highSecurityTOTP"), Json(false));
}

TEST(JsonFileSettingsStore, AFileThatIsNoObjectReadsAsEmptyAndIsReplacedOnWrite) {
  TempHome home;
  JsonFileSettingsStore store(home.path() + "/settings.json");
  for (const char* text : {"not json", "[1,2]", "\"x\"", ""}) {
    write_text(store.path(), text);
    EXPECT_FALSE(store.get("quor.autoUpdateEnabled")) << text;
  }
  ASSERT_TRUE(store.set("quor.autoUpdateEnabled", false).ok());
  EXPECT_EQ(store.get("quor.autoUpdateEnabled"), Json(false));
}

TEST(JsonFileSettingsStore, ALinkAtThePathIsReplacedNotFollowed) {
  TempHome home;
  std::string target = home.path() + "/elsewhere.json";
  write_text(target, "{}");
  JsonFileSettingsStore store(home.path() + "/settings.json");
  ASSERT_EQ(::symlink(target.c_str(), store.path().c_str()), 0);
  ASSERT_TRUE(store.set("quor.autoUpdateMode", "notify").ok());
  EXPECT_EQ(*read_file(target), "{}");
  struct stat st{};
  ASSERT_EQ(::lstat(store.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace quor
