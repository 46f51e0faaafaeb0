/*
 * Checks the three whitelist functions: parse_tool_whitelist against a table of texts with their
 * expected lists, manifest_path against server ids that are not one path component, and
 * read_tool_whitelist against a real directory tree under the system temporary directory, where
 * each failing case must give an empty list.
 */
#include "shim/tool_whitelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"

namespace quor {
namespace {

TEST(ToolWhitelist, ParseTable) {
  struct Case {
    const char* text;
    std::vector<std::string> tools;
  } cases[] = {
      {"tools = [\"a\", 1, \"b\", { x = 1 }, [\"c\"], \"a\"]\n", {"a", "b", "a"}},
      {"tools = []\n", {}},
      {"tools = \"a\"\n", {}},
      {"name = \"x\"\n", {}},
      {"tools = [\"a\"\n", {}},
      {"[server]\ntools = [\"a\"]\n", {}},
      {"", {}},
      {"tools = [\"a\"]\n\xEF\xBB\xAC\n", {}},
      {"tools = [\"r\xC3\xA9\"] # caf\xC3\xA9\n", {"r\xC3\xA9"}},
  };
  // Streaming the text labels any failing case.
  for (const auto& c : cases) EXPECT_EQ(parse_tool_whitelist(c.text), c.tools) << c.text;
}

TEST(ToolWhitelist, ServerIdIsOnePathComponentOnly) {
  EXPECT_EQ(manifest_path("/h/.quor", "github"), "/h/.quor/mcp/github/manifest.toml");
  for (const char* bad : {"", ".", "..", "../../etc", "a/b", "/abs"}) {
    EXPECT_FALSE(manifest_path("/h/.quor", bad).has_value()) << bad;
  }
  // The explicit length keeps the embedded NUL in the id.
  EXPECT_FALSE(manifest_path("/h/.quor", std::string("a\0b", 3)).has_value());
}

TEST(ToolWhitelist, ReadsTheManifestFileAndIgnoresFailures) {
  // The process id in the name keeps concurrent test processes in separate directories.
  auto root = std::filesystem::temp_directory_path() / ("quor-wl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "mcp" / "github");
  // A directory named manifest.toml gives a path that exists but is not a readable file.
  std::filesystem::create_directories(root / "mcp" / "dir" / "manifest.toml");
  std::filesystem::create_directories(root / "escape");
  std::ofstream(root / "mcp" / "github" / "manifest.toml") << "tools = [\"a\", \"b\"]\n";
  std::ofstream(root / "mcp" / "bad" / "manifest.toml") << "tools = [\"a\"\n";
  // This file would be reached only if "../escape" were accepted as a server id; the expected
  // empty result shows it is not.
  std::ofstream(root / "escape" / "manifest.toml") << "tools = [\"planted\"]\n";
  std::filesystem::create_directories(root / "mcp" / "latin1");
  std::ofstream(root / "mcp" / "latin1" / "manifest.toml") << "tools = [\"\xe9\"]\n";
  std::string dir = root.string();
  EXPECT_EQ(read_tool_whitelist(dir, "github"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_tool_whitelist(dir, "missing").empty());
  EXPECT_TRUE(read_tool_whitelist(dir, "dir").empty());
  EXPECT_TRUE(read_tool_whitelist(dir, "latin1").empty());
  EXPECT_TRUE(read_tool_whitelist(dir, "../escape").empty());
  EXPECT_TRUE(read_tool_whitelist(std::nullopt, "github").empty());
  // EXPECT rather than ASSERT lets the run reach this cleanup even after a failed check.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quor
