/*
 * Checks the shape of the agent table: 37 rows, one to three paths per row, platform lists of
 * equal length and 48 paths in all. It also checks particular rows by position. It then checks
 * derived Linux and Windows paths, including the three overrides and some codes. Because rows are
 * found by position, reordering build_table changes these expectations.
 */
#include "agents/known_agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor {
namespace {

TEST(KnownAgents, TableShape) {
  const auto& table = known_agents();
  ASSERT_EQ(table.size(), 37u);
  size_t paths = 0;
  for (const KnownAgent& agent : table) {
    EXPECT_GE(agent.macos_paths.size(), 1u);
    EXPECT_LE(agent.macos_paths.size(), 3u);
    EXPECT_EQ(agent.linux_paths.size(), agent.macos_paths.size()) << agent.name;
    EXPECT_EQ(agent.windows_paths.size(), agent.macos_paths.size()) << agent.name;
    paths += agent.macos_paths.size();
  }
  EXPECT_EQ(paths, 48u);
  EXPECT_EQ(table.front().name, "Claude Desktop");
  // Index 6 is the seventh row, whose path is built from the extension id.
  EXPECT_EQ(table[6].macos_paths[0],
            "Library/Application Support/Code/User/globalStorage/saoudrizwan.claude-dev/settings/"
            "cline_mcp_settings.json");
  // The two rows at 0-based indices 34 and 35 repeat the second path of the rows at indices 2 and
  // 3.
  EXPECT_EQ(table[34].macos_paths, std::vector<std::string>{table[2].macos_paths[1]});
  EXPECT_EQ(table[35].macos_paths, std::vector<std::string>{table[3].macos_paths[1]});
  EXPECT_EQ(table.back().name, "Generic MCP");
  EXPECT_EQ(table.back().macos_paths[0], ".mcp.json");
}

TEST(KnownAgents, OtherPlatformPaths) {
  const auto& table = known_agents();
  struct Case {
    size_t row;  // 1-based, as the rows are usually counted
    size_t path;
    const char* linux_path;
    const char* windows_path;
  };
  // Paths without the macOS prefix, such as row 2's and row 15's second path, are the same on
  // every platform.
  const Case cases[] = {
      {1, 0, ".config/Claude/claude_desktop_config.json", "AppData/Roaming/Claude/claude_desktop_config.json"},
      {2, 0, ".claude.json", ".claude.json"},
      {10, 0, ".config/zed/settings.json", "AppData/Roaming/Zed/settings.json"},
      {15, 1, ".config/goose/profiles.yaml", ".config/goose/profiles.yaml"},
      {22, 0, ".config/devin/mcp_config.json", "AppData/Roaming/devin/mcp_config.json"},
      {22, 1, ".devin/mcp_config.json", ".devin/mcp_config.json"},
      {23, 0, ".config/mcphub/servers.json", "AppData/Roaming/mcphub/servers.json"},
  };
  for (const Case& c : cases) {
    // Converts the 1-based row number to an index.
    const KnownAgent& agent = table[c.row - 1];
    EXPECT_EQ(agent.linux_paths[c.path], c.linux_path) << agent.name;
    EXPECT_EQ(agent.windows_paths[c.path], c.windows_path) << agent.name;
  }
  // These indices are 0-based, unlike the cases above: table[15] is the sixteenth row.
  EXPECT_EQ(table[15].format_code, 1);
  EXPECT_EQ(table[15].family_code, 4);
  EXPECT_EQ(table[14].format_code, 2);
  EXPECT_EQ(table[9].family_code, 3);
}

}  // namespace
}  // namespace quor
