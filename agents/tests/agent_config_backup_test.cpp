/*
 * Builds a backup folder containing one complete pair, a copy without a note, a temporary
 * dot-name, a copy that is a symbolic link and a note that is a symbolic link. It then checks that
 * read_kept_originals returns only the complete pair and that forget_kept_original removes both of
 * its files.
 */
#include "agents/agent_config_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"
#include "base/unique_fd.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates the parent folders first; an existing file is overwritten.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

UniqueFd open_dir(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

TEST(KeptOriginals, PairsOfCopyAndNoteOnly) {
  TempDir dir;
  put(dir / "0123456789abcdef-mcp.json", "bytes");
  put(dir / "0123456789abcdef-mcp.json.path", "/home/a/.cursor/mcp.json\n");
  put(dir / "fedcba9876543210-lonely.json", "no note");
  put(dir / ".0123-x.json.tmp", "temporary");
  // Links are never read through, as copy or as note.
  TempDir elsewhere;
  put(elsewhere / "secret", "not a copy");
  // A linked copy with a real note beside it must be dropped.
  fs::create_symlink(elsewhere / "secret", dir / "aaaaaaaaaaaaaaaa-link.json");
  put(dir / "aaaaaaaaaaaaaaaa-link.json.path", "/home/a/.mcp.json\n");
  put(dir / "bbbbbbbbbbbbbbbb-note.json", "bytes");
  // A real copy with a linked note must also be dropped.
  fs::create_symlink(elsewhere / "secret", dir / "bbbbbbbbbbbbbbbb-note.json.path");
  UniqueFd dir_fd = open_dir(dir.path());
  auto kept = read_kept_originals(dir_fd.get());
  // Only one of the five candidate names may survive.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].config_path, "/home/a/.cursor/mcp.json");
  EXPECT_EQ(kept[0].bytes, "bytes");
  forget_kept_original(dir_fd.get(), kept[0].name);
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef-mcp.json"));
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef-mcp.json.path"));
}

}  // namespace
}  // namespace quor
