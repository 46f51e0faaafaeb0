#include "daemon/line_splitter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quor {
namespace {

void feed(LineSplitter& s, std::string_view bytes) {
  char* room = s.prepare(8192);
  std::memcpy(room, bytes.data(), bytes.size());
  s.commit(bytes.size());
}

std::vector<std::string> drain(LineSplitter& s) {
  std::vector<std::string> out;
  std::string_view line;
  while (s.next(line) == LineSplitter::Next::Line) out.emplace_back(line);
  return out;
}

TEST(LineSplitter, SplitsAtLineFeedsAcrossReads) {
  LineSplitter s;
  feed(s, "a\nbb\r\n\nc");
  EXPECT_EQ(drain(s), (std::vector<std::string>{"a\n", "bb\r\n", "\n"}));
  feed(s, "cc\n");
  EXPECT_EQ(drain(s), (std::vector<std::string>{"ccc\n"}));
  feed(s, "tail");
  EXPECT_TRUE(drain(s).empty());
  EXPECT_EQ(s.rest(), "tail");
}

TEST(LineSplitter, BoundsTheLineLength) {
  struct Case {
    const char* name;
    std::string bytes;
    LineSplitter::Next result;
  };
  const std::vector<Case> cases{
      {"at_limit_complete", std::string(8, 'x') + "\n", LineSplitter::Next::Line},
      {"at_limit_waiting", std::string(8, 'x'), LineSplitter::Next::NeedMore},
      {"over_limit_complete", std::string(9, 'x') + "\n", LineSplitter::Next::TooLong},
      {"over_limit_waiting", std::string(9, 'x'), LineSplitter::Next::TooLong},
      {"short_lines_beyond_limit_in_total", "1234\n1234\n1234\n", LineSplitter::Next::Line},
  };
  for (const Case& c : cases) {
    LineSplitter s(8);
    feed(s, c.bytes);
    std::string_view line;
    EXPECT_EQ(s.next(line), c.result) << c.name;
  }
}

TEST(LineSplitter, LongLineGrowsOverManyReads) {
  LineSplitter s(100'000);
  std::string chunk(8192, 'y');
  for (int i = 0; i < 10; ++i) {
    feed(s, chunk);
    std::string_view line;
    ASSERT_EQ(s.next(line), LineSplitter::Next::NeedMore);
  }
  feed(s, "\n");
  auto lines = drain(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 10 * chunk.size() + 1);
}

}  // namespace
}  // namespace quor
