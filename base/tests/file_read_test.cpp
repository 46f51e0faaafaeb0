/*
 * Runs read_file, open_regular_file and open_regular_file_at over one fixture folder: a four-byte
 * file, an empty one, a FIFO that no one writes to and a subdirectory. A failure must carry the
 * expected errno and, as its message, exactly os_error_text of it, so no context is added on top.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

class FileReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ + "/four", std::ios::binary) << "abcd";
    std::ofstream(dir_ + "/empty", std::ios::binary);
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir_ + "/dir").c_str(), 0700), 0);
  }
  testing::TempDir temp_{"quor-file-read"};
  // Set from temp_, so it must stay declared after it: members start in declaration order.
  std::string dir_ = temp_.path();
};

TEST_F(FileReadTest, ReadsWhatTheOptionsAllow) {
  struct Case {
    const char* name;
    FileReadOptions options;
    std::optional<std::string> content;  // none: fails with `error`
    int error;
  };
  // Lifts both limits; a directory is still refused with EISDIR, while the FIFO then reads as
  // empty.
  const FileReadOptions any_kind{.regular_only = false, .max_bytes = std::nullopt};
  // A max_bytes equal to the size passes and one byte less gives EFBIG, whatever regular_only
  // says.
  const Case cases[] = {
      {"four", {}, "abcd", 0},
      {"empty", {}, "", 0},
      {"missing", {}, std::nullopt, ENOENT},
      {"dir", {}, std::nullopt, EISDIR},
      // A FIFO nobody writes to neither blocks the open nor the read.
      {"fifo", {}, std::nullopt, EINVAL},
      {"fifo", any_kind, "", 0},
      {"dir", any_kind, std::nullopt, EISDIR},
      {"four", {.regular_only = true, .max_bytes = 4}, "abcd", 0},
      {"four", {.regular_only = true, .max_bytes = 3}, std::nullopt, EFBIG},
      {"four", {.regular_only = false, .max_bytes = 3}, std::nullopt, EFBIG},
  };
  for (const Case& c : cases) {
    auto got = read_file(dir_ + "/" + c.name, c.options);
    // Names the case in each failure, e.g. "four regular_only=yes max=3".
    std::string label = std::string(c.name) + " regular_only=" + (c.options.regular_only ? "yes" : "no") +
                        " max=" + (c.options.max_bytes ? std::to_string(*c.options.max_bytes) : "none");
    if (c.content) {
      ASSERT_TRUE(got.ok()) << label << ": " << got.error().message();
      EXPECT_EQ(*got, *c.content) << label;
    } else {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.error().os_code(), c.error) << label;
      EXPECT_EQ(got.error().message(), os_error_text(c.error)) << label;
    }
  }
}

TEST_F(FileReadTest, OpenRegularFileRefusesOtherKinds) {
  auto fd = open_regular_file(dir_ + "/four");
  ASSERT_TRUE(fd.ok());
  auto text = read_all_fd(fd->get());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "abcd");
  EXPECT_EQ(open_regular_file(dir_ + "/fifo").error().os_code(), EINVAL);
  EXPECT_EQ(open_regular_file(dir_ + "/dir").error().os_code(), EISDIR);
}

TEST_F(FileReadTest, OpenRegularFileAtStopsAtALink) {
  // "link" points at the regular file "four" in the same folder, yet it is refused with ELOOP
  // instead of followed; the other kinds fail as they do with open_regular_file.
  ASSERT_EQ(::symlink("four", (dir_ + "/link").c_str()), 0);
  UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  auto fd = open_regular_file_at(dir.get(), "four");
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(*read_all_fd(fd->get()), "abcd");
  EXPECT_EQ(open_regular_file_at(dir.get(), "link").error().os_code(), ELOOP);
  EXPECT_EQ(open_regular_file_at(dir.get(), "fifo").error().os_code(), EINVAL);
  EXPECT_EQ(open_regular_file_at(dir.get(), "dir").error().os_code(), EISDIR);
  EXPECT_EQ(open_regular_file_at(dir.get(), "missing").error().os_code(), ENOENT);
}

}  // namespace
}  // namespace quor
