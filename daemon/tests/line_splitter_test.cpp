/*
 * Callers write into space from prepare(), commit() what they filled, then call next() until it
 * returns NeedMore, and each Line result yields one line with its terminator. The tests cover
 * lines split across reads, the per-line limit, skipping an overlong line, partial() and giving
 * back a long line's memory.
 */
#include "daemon/line_splitter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quor {
namespace {

void feed(LineSplitter& s, std::string_view bytes) {
  // Each feed is bounded to 8192 bytes; the largest input here is exactly one 8192-byte chunk.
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
  // Terminators are kept, "\r\n" included; the unterminated "c" stays buffered and joins "cc\n"
  // into "ccc\n".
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
  // With a limit of 8 the line feed is not counted: 8 x's plus "\n" pass, while 9 x's fail even
  // before a line feed arrives, and the limit applies per line, not to the whole buffer.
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

TEST(LineSplitter, SkipsAnOverlongLineAndReadsTheNextOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
  };
  // The long line whole in one read, split over reads, or ending in the read
  // that also brings the next lines.
  const std::vector<Case> cases{
      {"one_read", {std::string(20, 'x') + "\nok\n"}},
      {"many_reads", {std::string(9, 'x'), std::string(30, 'x'), "xx\nok\n"}},
      {"end_with_next", {std::string(12, 'x'), "\nok\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter s(8);
    std::vector<std::string> got;
    for (const std::string& bytes : c.reads) {
      feed(s, bytes);
      std::string_view line;
      // Collects every TooLong and Line result a single read produces before the next read.
      for (LineSplitter::Next n; (n = s.next(line)) != LineSplitter::Next::NeedMore;) {
        got.push_back(n == LineSplitter::Next::Line ? std::string(line) : "<too long>");
      }
      // The skipped bytes are dropped, so at most the limit stays buffered after any read.
      EXPECT_LE(s.rest().size(), 8u);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"<too long>", "ok\n"}));
    EXPECT_FALSE(s.partial());
  }
}

TEST(LineSplitter, KnowsWhenALineHasBegun) {
  LineSplitter s(8);
  EXPECT_FALSE(s.partial());
  feed(s, "ab");
  std::string_view line;
  EXPECT_EQ(s.next(line), LineSplitter::Next::NeedMore);
  EXPECT_TRUE(s.partial());
  feed(s, "\n");
  EXPECT_EQ(s.next(line), LineSplitter::Next::Line);
  EXPECT_EQ(s.next(line), LineSplitter::Next::NeedMore);
  EXPECT_FALSE(s.partial());
  // A line being skipped has begun too, and leaves nothing for the end of the stream.
  feed(s, std::string(10, 'x'));
  EXPECT_EQ(s.next(line), LineSplitter::Next::TooLong);
  EXPECT_EQ(s.next(line), LineSplitter::Next::NeedMore);
  EXPECT_TRUE(s.partial());
  EXPECT_EQ(s.rest(), "");
}

TEST(LineSplitter, LongLineGrowsOverManyReads) {
  // Room for 10 × 8192 = 81920 bytes plus the line feed.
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
  // Once the long line is done, an idle connection does not keep its memory.
  feed(s, "x");
  EXPECT_LT(s.capacity(), 10 * chunk.size());
}

}  // namespace
}  // namespace quor
