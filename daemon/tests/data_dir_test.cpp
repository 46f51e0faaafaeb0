#include "daemon/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempDir;

TEST(DataDir, MadePrivateWhateverTheUmask) {
  TempDir dir;
  ScopedUmask open_umask(0);
  const std::string data = dir / "state/quor";
  ASSERT_TRUE(prepare_data_dir(data).ok());
  for (const std::string& made : {dir / "state", data, data + "/audit", data + "/policy"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
}

TEST(DataDir, ExistingFoldersOfTheAccountAreClosedToOthers) {
  TempDir dir;
  LogCapture log("quor_daemon=info");
  const std::string data = dir / "quor";
  for (const std::string& d : {data, data + "/audit", data + "/policy"}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  }
  ASSERT_TRUE(prepare_data_dir(data).ok());
  for (const std::string& d : {data, data + "/audit", data + "/policy"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  auto events = log.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "INFO quor_daemon: data folder made private path=" + data),
            events.end());
}

TEST(DataDir, AConfiguredLinkIsFollowedToAFolderOfTheAccount) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "hop").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "link").c_str(), (dir / "hop/abs").c_str()), 0);
  ASSERT_TRUE(prepare_data_dir(dir / "hop/abs/../link/quor").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "real/quor/audit"));
}

// What another account can do to the data folder. Each is refused with
// nothing written there.
TEST(DataDir, RefusesAFolderThatAnotherAccountOwnsOrCanSwap) {
  const bool root = ::geteuid() == 0;
  const uid_t other = testing::unused_uid();
  const std::string owner = "uid " + std::to_string(other);
  // A folder with exactly `mode` (no umask), given to `uid` unless it is ours.
  auto folder = [](const std::string& path, mode_t mode, uid_t uid = ::geteuid()) {
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    if (uid != ::geteuid()) ::chown(path.c_str(), uid, uid);
  };
  const struct Case {
    const char* name;
    bool needs_root;
    // Sets the world up under `dir`; returns the configured data folder.
    std::function<std::string(const std::string& dir)> make;
    std::string error;  // <dir> stands for the folder
    std::string untouched;  // a folder that must stay empty
  } cases[] = {
      {"the data folder is another account's, open to all", true,
       [&](const std::string& d) {
         folder(d + "/quor", 0777, other);
         return d + "/quor";
       },
       "the data folder <dir>/quor belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "quor"},
      {"a configured link to another account's folder", true,
       [&](const std::string& d) {
         folder(d + "/theirs", 0777, other);
         ::symlink("theirs", (d + "/quor").c_str());
         return d + "/quor";
       },
       "the data folder <dir>/quor (<dir>/theirs) belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "theirs"},
      {"its audit folder is another account's", true,
       [&](const std::string& d) {
         folder(d + "/quor", 0700);
         folder(d + "/quor/audit", 0777, other);
         return d + "/quor";
       },
       "the data folder <dir>/quor/audit belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "quor/audit"},
      {"it lies in another account's folder", true,
       [&](const std::string& d) {
         folder(d + "/home", 0755, other);
         return d + "/home/quor";
       },
       "the data folder <dir>/home/quor lies in <dir>/home, which belongs to another account, " + owner, "home"},
      {"it lies in a folder that others can write", false,
       [&](const std::string& d) {
         folder(d + "/shared", 0777);
         return d + "/shared/quor";
       },
       "the data folder <dir>/shared/quor lies in <dir>/shared, which other accounts can change (mode 0777)",
       "shared"},
      {"another account's link in a sticky folder", true,
       [&](const std::string& d) {
         folder(d + "/sticky", 01777);
         folder(d + "/mine", 0700);
         ::symlink((d + "/mine").c_str(), (d + "/sticky/quor").c_str());
         ::lchown((d + "/sticky/quor").c_str(), other, other);
         return d + "/sticky/quor";
       },
       "the data folder <dir>/sticky/quor is reached through the link <dir>/sticky/quor, which belongs to another "
       "account, " + owner,
       "mine"},
      {"another account's folder named with terminal controls", true,
       [&](const std::string& d) {
         folder(d + "/e\x1b]0;x\x07\xc2\x9b", 0777, other);
         return d + "/e\x1b]0;x\x07\xc2\x9b";
       },
       "the data folder <dir>/e?]0;x?? belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "e\x1b]0;x\x07\xc2\x9b"},
      {"a link in place of its audit folder", false,
       [&](const std::string& d) {
         folder(d + "/quor", 0700);
         folder(d + "/elsewhere", 0700);
         ::symlink((d + "/elsewhere").c_str(), (d + "/quor/audit").c_str());
         return d + "/quor";
       },
       "the data folder <dir>/quor/audit is a link; the daemon writes only into a folder of its own", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // giving a folder away takes the superuser
    TempDir dir;
    const std::string data = c.make(dir.path());
    auto made = prepare_data_dir(data);
    ASSERT_FALSE(made.ok());
    std::string error = c.error;
    for (size_t at; (at = error.find("<dir>")) != std::string::npos;) error.replace(at, 5, dir.path());
    EXPECT_EQ(made.error().message(), error);
    EXPECT_TRUE(std::filesystem::is_empty(dir / c.untouched));
  }
}

TEST(DataDir, FileInPlaceOfTheFolderIsAnError) {
  TempDir dir;
  testing::write_file(dir / "quor", "not a folder");
  auto made = prepare_data_dir(dir / "quor");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().os_code(), EEXIST);
  EXPECT_EQ(made.error().causes(), std::vector<std::string>{"creating the data directory " + (dir / "quor")});
}

}  // namespace
}  // namespace quor
