#include "desktop/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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
  // No file yet: a store without keys.
  auto absent = store.get("quor.idleTimeoutMinutes");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  ASSERT_TRUE(store.set("quor.idleTimeoutMinutes", 10).ok());
  ASSERT_TRUE(store.set("quor.autoUpdateMode", "silent").ok());
  ASSERT_TRUE(store.set("quor.idleTimeoutMinutes", 15).ok());
  EXPECT_EQ(*store.get("quor.idleTimeoutMinutes"), Json(15));
  EXPECT_EQ(*store.get("quor.autoUpdateMode"), Json("silent"));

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
  EXPECT_EQ(*store.get("quor.highSecurityTOTP"), Json(false));
}

// A file that cannot be read is never taken for an empty store (that would
// read two-factor as off) and never written over (that would drop the keys
// it holds): reads and writes fail, and it stays exactly as it was.
TEST(JsonFileSettingsStore, AnUnreadableFileFailsReadsAndWritesAndIsKept) {
  const std::string kept = R"({"quor.highSecurityTOTP": true, "quor.idleTimeoutMinutes": 10})";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    bool no_read_permission = false;  // for others than root, who reads whatever the mode says
  };
  const Case cases[] = {
      {"a stray comma", [](const std::string& p) { write_text(p, R"({"quor.highSecurityTOTP": true,})"); }},
      {"not an object", [](const std::string& p) { write_text(p, "[true]"); }},
      {"empty", [](const std::string& p) { write_text(p, ""); }},
      {"over 1 MiB",
       [](const std::string& p) {
         write_text(p, R"({"quor.highSecurityTOTP": true, "pad": ")" + std::string(1 << 20, 'x') + "\"}");
       }},
      {"a directory in its place", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"a FIFO in its place", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"no read permission", [&kept](const std::string& p) { write_text(p, kept); }, true},
  };
  for (const Case& c : cases) {
    if (c.no_read_permission && ::geteuid() == 0) continue;
    TempHome home;
    JsonFileSettingsStore store(home.path() + "/settings.json");
    c.make(store.path());
    struct stat before{};
    ASSERT_EQ(::lstat(store.path().c_str(), &before), 0) << c.what;
    std::string bytes = S_ISREG(before.st_mode) ? *read_file(store.path()) : std::string();
    if (c.no_read_permission) ASSERT_EQ(::chmod(store.path().c_str(), 0), 0);

    auto read = store.get("quor.highSecurityTOTP");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_NE(read.error().message().find(store.path()), std::string::npos) << read.error().message();
    auto written = store.set("quor.autoUpdateMode", "notify");
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_NE(written.error().message().find("left as it is"), std::string::npos) << written.error().message();

    struct stat after{};
    ASSERT_EQ(::lstat(store.path().c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    if (c.no_read_permission) ASSERT_EQ(::chmod(store.path().c_str(), before.st_mode & 07777), 0);
    else EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    if (S_ISREG(before.st_mode)) EXPECT_EQ(*read_file(store.path()), bytes) << c.what;
  }
}

TEST(JsonFileSettingsStore, AMendedFileIsReadAndWrittenAgain) {
  TempHome home;
  JsonFileSettingsStore store(home.path() + "/settings.json");
  write_text(store.path(), R"({"quor.highSecurityTOTP": true, "quor.idleTimeoutMinutes": 10,})");
  ASSERT_FALSE(store.set("quor.autoUpdateMode", "silent").ok());
  write_text(store.path(), R"({"quor.highSecurityTOTP": true, "quor.idleTimeoutMinutes": 10})");
  ASSERT_TRUE(store.set("quor.autoUpdateMode", "silent").ok());
  EXPECT_EQ(*store.get("quor.highSecurityTOTP"), Json(true));
  EXPECT_EQ(*store.get("quor.idleTimeoutMinutes"), Json(10));
  EXPECT_EQ(*store.get("quor.autoUpdateMode"), Json("silent"));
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
