#include "desktop/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

constexpr uid_t kOtherUid = 65534;

mode_t mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void make_folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct Case {
  const char* name;
  // Prepares the folder under the temporary one; the path to make private.
  std::function<std::string(const TempDir&)> prepare;
  // A text of the refusal; none: made private.
  std::optional<std::string> refusal;
  // A folder whose mode is then checked, and that mode.
  const char* checked;
  mode_t mode;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir("quor-private");
  std::string path = c.prepare(dir);
  Status made = make_private_folder(path);
  if (c.refusal) {
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().message().find(*c.refusal), std::string::npos) << made.error().message();
  } else {
    EXPECT_TRUE(made.ok()) << made.error().message();
  }
  EXPECT_EQ(mode_of(dir / c.checked), c.mode);
}

TEST(PrivateFolderTest, MakesOrTightensFoldersOfOurOwn) {
  const Case cases[] = {
      {"missing with its parents", [](const TempDir& d) { return d / "share/quor-gui"; }, {}, "share/quor-gui", 0700},
      {"missing parents are private too", [](const TempDir& d) { return d / "share/quor-gui"; }, {}, "share", 0700},
      {"an open folder with an open file",
       [](const TempDir& d) {
         make_folder(d / "quor-gui", 0755);
         std::ofstream(d / "quor-gui/hsts-storage.sqlite") << "x";
         return d / "quor-gui";
       },
       {}, "quor-gui", 0700},
      {"already private", [](const TempDir& d) { make_folder(d / "quor-gui", 0700); return d / "quor-gui"; }, {},
       "quor-gui", 0700},
      {"a trailing slash", [](const TempDir& d) { return d / "quor-gui/"; }, {}, "quor-gui", 0700},
      {"our own link to our folder",
       [](const TempDir& d) {
         make_folder(d / "elsewhere", 0755);
         EXPECT_EQ(::symlink((d / "elsewhere").c_str(), (d / "quor-gui").c_str()), 0);
         return d / "quor-gui";
       },
       {}, "elsewhere", 0700},
      {"in a sticky folder that all may write",
       [](const TempDir& d) {
         make_folder(d / "shared", 01777);
         return d / "shared/quor-gui";
       },
       {}, "shared/quor-gui", 0700},
      {"a file in its place",
       [](const TempDir& d) {
         std::ofstream(d / "quor-gui") << "x";
         ::chmod((d / "quor-gui").c_str(), 0644);
         return d / "quor-gui";
       },
       "is not private: it, or a name on the way to it, is no folder", "quor-gui", 0644},
      {"our own link to nothing: its target is made",
       [](const TempDir& d) {
         EXPECT_EQ(::symlink((d / "gone").c_str(), (d / "quor-gui").c_str()), 0);
         return d / "quor-gui";
       },
       {}, "gone", 0700},
      {"in a folder that others may change",
       [](const TempDir& d) {
         make_folder(d / "shared", 0777);
         make_folder(d / "shared/quor-gui", 0755);
         return d / "shared/quor-gui";
       },
       "which other accounts can change (mode 0777)", "shared/quor-gui", 0755},
      // Another account could move ".cache" away and put its own in its place.
      {"in a home that others may change",
       [](const TempDir& d) {
         make_folder(d / "home", 0777);
         return d / "home/.cache/quor-gui";
       },
       "/home, which other accounts can change (mode 0777)", "home/.cache", 0},
      {"in a sticky home that all may write",
       [](const TempDir& d) {
         make_folder(d / "home", 01777);
         return d / "home/.cache/quor-gui";
       },
       {}, "home/.cache/quor-gui", 0700},
      {"our own link to a folder that others may change",
       [](const TempDir& d) {
         make_folder(d / "shared", 0777);
         EXPECT_EQ(::symlink((d / "shared").c_str(), (d / "home").c_str()), 0);
         return d / "home/quor-gui";
       },
       "which other accounts can change (mode 0777)", "shared/quor-gui", 0},
  };
  for (const Case& c : cases) run(c);
  EXPECT_FALSE(make_private_folder("relative/quor-gui").ok());
  EXPECT_FALSE(make_private_folder("/").ok());
}

TEST(PrivateFolderTest, RefusesWhatAnotherAccountOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  auto give = [](const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUid, kOtherUid), 0) << path; };
  const Case cases[] = {
      {"a folder of another account",
       [&](const TempDir& d) {
         make_folder(d / "quor-gui", 0755);
         give(d / "quor-gui");
         return d / "quor-gui";
       },
       "it belongs to another account", "quor-gui", 0755},
      {"another account's link to our folder, in a sticky folder",
       [&](const TempDir& d) {
         make_folder(d / "shared", 01777);
         make_folder(d / "ours", 0755);
         EXPECT_EQ(::symlink((d / "ours").c_str(), (d / "shared/quor-gui").c_str()), 0);
         give(d / "shared/quor-gui");
         return d / "shared/quor-gui";
       },
       "is reached through the link", "ours", 0755},
      {"our link to another account's folder",
       [&](const TempDir& d) {
         make_folder(d / "theirs", 0755);
         give(d / "theirs");
         EXPECT_EQ(::symlink((d / "theirs").c_str(), (d / "quor-gui").c_str()), 0);
         return d / "quor-gui";
       },
       "it belongs to another account", "theirs", 0755},
      {"in a folder of another account",
       [&](const TempDir& d) {
         make_folder(d / "theirs", 0755);
         give(d / "theirs");
         return d / "theirs/quor-gui";
       },
       "which belongs to another account", "theirs", 0755},
      // Root's folder inside it is still theirs to swap.
      {"further down in a folder of another account",
       [&](const TempDir& d) {
         make_folder(d / "theirs", 0755);
         make_folder(d / "theirs/home", 0755);
         give(d / "theirs");
         return d / "theirs/home/.cache/quor-gui";
       },
       "/theirs, which belongs to another account", "theirs/home/.cache", 0},
      {"through another account's link on the way, in a sticky folder",
       [&](const TempDir& d) {
         make_folder(d / "shared", 01777);
         make_folder(d / "ours", 0700);
         EXPECT_EQ(::symlink((d / "ours").c_str(), (d / "shared/home").c_str()), 0);
         give(d / "shared/home");
         return d / "shared/home/quor-gui";
       },
       "is reached through the link", "ours/quor-gui", 0},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace quor
