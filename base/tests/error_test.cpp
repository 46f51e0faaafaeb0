/*
 * Pins down how an Error prints as a report, how an OS code and layers of context build its
 * message and causes, and how Result and Status tell a value from a failure.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

namespace quor {
namespace {

TEST(ErrorReport, LaysOutCauses) {
  struct Case {
    Error error;
    std::string expected;
  };
  // Eleven causes reach index 10, the first with two digits: the numbers are right-aligned, so "
  // 10:" has one leading space less and its colon stays under the others.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("c" + std::to_string(i));
  // One cause prints bare and two or more are numbered; a cause's later lines are indented to
  // where its text starts, four spaces when bare and seven after "0: ".
  const Case cases[] = {
      {Error("plain"), "Error: plain\n"},
      {Error("failed to write PID file", {"Permission denied (os error 13)"}),
       "Error: failed to write PID file\n\nCaused by:\n    Permission denied (os error 13)\n"},
      {Error("failed to spawn MCP bridge", {"failed to spawn MCP server: x", "x"}),
       "Error: failed to spawn MCP bridge\n\nCaused by:\n    0: failed to spawn MCP server: x\n    1: x\n"},
      {Error("top", eleven),
       "Error: top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: c5\n"
       "    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
      {Error("m", {"line one\nline two"}), "Error: m\n\nCaused by:\n    line one\n    line two\n"},
      {Error("m", {"a\nb", "c"}), "Error: m\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.expected);
}

TEST(ErrorReport, OsErrorsAndContext) {
  Error e = Error::os(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_code(), ENOENT);
  // Each context() makes the new text the message and moves the old message to the front of the
  // causes, while the OS code carries through.
  Error outer = e.context("failed to open audit store").context("outer");
  EXPECT_EQ(outer.message(), "outer");
  ASSERT_EQ(outer.causes().size(), 2u);
  EXPECT_EQ(outer.causes()[0], "failed to open audit store");
  EXPECT_EQ(outer.causes()[1], "No such file or directory (os error 2)");
  EXPECT_EQ(outer.os_code(), ENOENT);
}

TEST(ResultType, HoldsValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = fail(Error("no"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no");
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = fail(Error("x"));
  EXPECT_FALSE(f.ok());
}

}  // namespace
}  // namespace quor
