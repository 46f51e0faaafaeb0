#include "daemon/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
  // A link below the data folder is not followed: its target keeps its mode.
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0775), 0);
  ASSERT_EQ(::rmdir((data + "/policy").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (data + "/policy").c_str()), 0);

  ASSERT_TRUE(prepare_data_dir(data).ok());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/audit"), 0700u);
  EXPECT_EQ(mode_of(elsewhere), 0775u);
  auto events = log.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "INFO quor_daemon: data folder made private path=" + data),
            events.end());
}

TEST(DataDir, AnotherAccountsFolderIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away takes the superuser";
  TempDir dir;
  LogCapture log("quor_daemon=warn");
  const std::string data = dir / "quor";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(prepare_data_dir(data).ok());
  EXPECT_EQ(mode_of(data), 0755u);
  EXPECT_EQ(log.events(), std::vector<std::string>{"WARN quor_daemon: data folder of another account is open to "
                                                   "others, left as it is path=" + data + " owner=65534"});
}

TEST(DataDir, FileInPlaceOfTheFolderIsAnError) {
  TempDir dir;
  testing::write_file(dir / "quor", "not a folder");
  auto made = prepare_data_dir(dir / "quor");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().os_code(), EEXIST);
  EXPECT_EQ(made.error().causes(), std::vector<std::string>{"creating the data directory " + (dir / "quor/audit")});
}

}  // namespace
}  // namespace quor
