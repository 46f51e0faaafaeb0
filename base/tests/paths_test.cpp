/*
 * Tests path joining, the check that a name is one path component, and making folders so that the
 * .quor folder is limited to its owner. It also tests finding the home directory from HOME or else
 * from the password database.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "base/paths.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

// The umask can only be read by setting it, so this sets 0 and then restores the old mask.
mode_t current_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(Paths, JoiningRules) {
  // When joined, an absolute right side replaces the left; when appended, it is stuck on after a
  // slash. A trailing slash on the left is not doubled.
  const struct {
    const char *left, *right, *joined, *appended;
  } cases[] = {
      {"/home/u", ".quor", "/home/u/.quor", "/home/u/.quor"},
      {"/home/u/", ".quor", "/home/u/.quor", "/home/u/.quor"},
      {"", ".quor", ".quor", ".quor"},
      {"/home/u", "/etc/x", "/etc/x", "/home/u//etc/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_join(c.left, c.right), c.joined);
    EXPECT_EQ(path_append(c.left, c.right), c.appended);
  }
}

TEST(Paths, SingleComponent) {
  for (const char* ok : {"fs", "a.b", "...", "x y"}) EXPECT_TRUE(is_single_path_component(ok)) << ok;
  // The last string is built with a length so that its embedded NUL byte stays in the string.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_single_path_component(bad));
}

TEST(Paths, QuorDirectoryIsMadeForItsOwnerAlone) {
  testing::TempHome home("quor-paths-test");
  std::string quor = home.path() + "/made/.quor";
  auto mode = [](const std::string& p) {
    struct stat st{};
    // st_mode & 0777 can never yield 07777, so that value marks a path that does not exist.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
  };
  // A folder outside it leaves it alone.
  ASSERT_EQ(create_quor_directories(quor, home.path() + "/made/other"), 0);
  EXPECT_EQ(mode(quor), 07777u);
  ASSERT_EQ(create_quor_directories(quor, quor + "/run"), 0);
  // Only the group and other bits are checked here: the .quor folder is made with none of them,
  // while folders below it follow the umask.
  EXPECT_EQ(mode(quor) & 077, 0u);
  EXPECT_EQ(mode(quor + "/run"), 0777u & ~current_umask());
  // An existing one keeps its mode.
  ::chmod(quor.c_str(), 0750);
  ASSERT_EQ(create_quor_directories(quor, quor), 0);
  EXPECT_EQ(mode(quor), 0750u);
  // A name that only begins the same is another folder.
  ASSERT_EQ(create_quor_directories(quor, quor + "x"), 0);
  EXPECT_EQ(mode(quor + "x"), 0777u & ~current_umask());
}

TEST(Paths, HomeDirectoryRule) {
  testing::ScopedEnv home("HOME", "/some/home");
  EXPECT_EQ(home_dir(), "/some/home");
  EXPECT_EQ(quor_dir(), std::optional<std::string>("/some/home/.quor"));
  // Empty and non-UTF-8 values are treated as unset: the password database decides.
  setenv("HOME", "", 1);
  std::string from_pw = home_dir();
  EXPECT_FALSE(from_pw.empty());
  EXPECT_NE(from_pw[0], '.');
  setenv("HOME", "/bad\xff", 1);
  EXPECT_EQ(home_dir(), from_pw);
}

}  // namespace
}  // namespace quor
