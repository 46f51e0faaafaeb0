#include <gtest/gtest.h>

#include <cstdlib>

#include "base/paths.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

TEST(Paths, JoiningRules) {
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
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_single_path_component(bad));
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
