// The known agents and where each keeps its MCP configuration.

#include <initializer_list>

#include "agents/known_agents.h"

namespace quor {

namespace {

// Paths that begin with this macOS prefix are mapped to each other platform's prefix; all other
// paths are kept unchanged.
constexpr std::string_view kMacSupport = "Library/Application Support/";
// Publisher and name under which Cline is published in the editor's store.
constexpr std::string_view kClineExtensionId = "saoudrizwan.claude-dev";

// For example, "Library/Application Support/X/y.json" with ".config/" gives ".config/X/y.json". A
// home-relative path such as ".mcp.json" comes back unchanged.
std::string replace_support_prefix(const std::string& path, std::string_view with) {
  if (path.compare(0, kMacSupport.size(), kMacSupport) != 0) return path;
  return std::string(with) + path.substr(kMacSupport.size());
}

// The string_view fields view literals and the local string in build_table, so rows are used only
// inside that function.
struct Row {
  std::string_view name;
  std::initializer_list<std::string_view> paths;
  // The two codes are copied unchanged into KnownAgent; nothing in this file interprets them.
  uint8_t family;
  uint8_t format;
};

// Each path adds one entry at the same index to all three platform lists, so the lists always have
// equal length.
KnownAgent make_agent(const Row& row) {
  KnownAgent agent;
  agent.name = row.name;
  agent.family_code = row.family;
  agent.format_code = row.format;
  for (std::string_view p : row.paths) {
    std::string mac(p);
    // Linux gets ".config/" and Windows gets "AppData/Roaming/" in place of the macOS prefix.
    agent.linux_paths.push_back(replace_support_prefix(mac, ".config/"));
    agent.windows_paths.push_back(replace_support_prefix(mac, "AppData/Roaming/"));
    agent.macos_paths.push_back(std::move(mac));
  }
  // Where the other platforms do not follow the prefix rule.
  if (row.name == "Zed") agent.linux_paths[0] = ".config/zed/settings.json";
  if (row.name == "Devin") agent.windows_paths[0] = "AppData/Roaming/devin/mcp_config.json";
  if (row.name == "Neovim (MCPHub)") agent.windows_paths[0] = "AppData/Roaming/mcphub/servers.json";
  return agent;
}

std::vector<KnownAgent> build_table() {
  // The path is built at run time because the extension id is a string_view and cannot be joined
  // at compile time.
  const std::string cline = "Library/Application Support/Code/User/globalStorage/" +
                            std::string(kClineExtensionId) + "/settings/cline_mcp_settings.json";
  // The row order is the discovery order. Tests index rows by position, so inserting or moving a
  // row shifts them. Some paths appear in more than one row.
  const Row rows[] = {
      {"Claude Desktop", {"Library/Application Support/Claude/claude_desktop_config.json"}, 0, 0},
      {"Claude Code", {".claude.json", ".claude/settings.json"}, 0, 0},
      {"Cursor",
       {".cursor/mcp.json", "Library/Application Support/Cursor/User/globalStorage/cursor.mcp/mcp.json"},
       0,
       0},
      {"Windsurf",
       {".codeium/windsurf/mcp_config.json",
        "Library/Application Support/Windsurf/User/globalStorage/codeium.windsurf/mcp.json"},
       0,
       0},
      {"VS Code (Copilot)",
       {".vscode/mcp.json", ".copilot/mcp-config.json", "Library/Application Support/Code/User/settings.json"},
       2,
       0},
      {"VS Code Insiders", {"Library/Application Support/Code - Insiders/User/settings.json"}, 2, 0},
      {"Cline", {cline}, 0, 0},
      {"Roo Code",
       {"Library/Application Support/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json"},
       0,
       0},
      {"Continue", {".continue/config.json"}, 0, 0},
      {"Zed", {"Library/Application Support/Zed/settings.json"}, 3, 0},
      {"JetBrains AI Assistant", {"Library/Application Support/JetBrains/AIAssistant/mcp.json"}, 0, 0},
      {"Kiro", {".kiro/settings/mcp.json"}, 0, 0},
      {"TRAE", {"Library/Application Support/Trae/mcp.json"}, 0, 0},
      {"Amazon Q Developer",
       {".aws/amazonq/default.json", ".aws/amazonq/mcp.json", ".aws/amazonq/agents/default.json"},
       0,
       0},
      {"Goose", {".config/goose/config.yaml", ".config/goose/profiles.yaml"}, 5, 2},
      {"Codex CLI / ChatGPT", {".codex/config.toml"}, 4, 1},
      {"Grok (xAI)", {".grok/config.toml", ".grok/mcp.json", ".grok/settings.json"}, 0, 0},
      {"Gemini CLI", {".gemini/settings.json"}, 0, 0},
      {"Warp", {".warp/.mcp.json"}, 0, 0},
      {"Hermes", {".hermes/config.yaml"}, 5, 2},
      {"TRAE (Global)", {".trae/mcp.json"}, 0, 0},
      {"Devin", {".config/devin/mcp_config.json", ".devin/mcp_config.json"}, 0, 0},
      {"Neovim (MCPHub)", {".config/mcphub/servers.json"}, 0, 0},
      {"Augment Code", {".augment/settings.json"}, 0, 0},
      {"Continue (YAML)", {".continue/config.yaml"}, 0, 2},
      {"Roo Code (Project)", {".roo/mcp.json"}, 0, 0},
      {"ChatGPT Desktop", {"Library/Application Support/ChatGPT/config.toml"}, 4, 1},
      {"MCPOmni-Connect", {".mcpomni/config.json"}, 0, 0},
      {"Cline (Home)", {".cline/mcp_settings.json"}, 0, 0},
      {"VSCodium", {"Library/Application Support/VSCodium/User/settings.json"}, 2, 0},
      {"PearAI", {"Library/Application Support/PearAI/User/settings.json"}, 2, 0},
      {"Void", {"Library/Application Support/Void/User/settings.json"}, 2, 0},
      {"Aide", {"Library/Application Support/Aide/User/settings.json"}, 2, 0},
      {"Zed (Project)", {".zed/settings.json"}, 3, 0},
      {"Cursor (Global)", {"Library/Application Support/Cursor/User/globalStorage/cursor.mcp/mcp.json"}, 0, 0},
      {"Windsurf (Global)",
       {"Library/Application Support/Windsurf/User/globalStorage/codeium.windsurf/mcp.json"},
       0,
       0},
      {"Generic MCP", {".mcp.json"}, 0, 0},
  };
  std::vector<KnownAgent> table;
  // One agent is made per row, in row order.
  for (const Row& row : rows) table.push_back(make_agent(row));
  return table;
}

}  // namespace

const std::vector<KnownAgent>& known_agents() {
  // The table is built once, on the first call. The local static is initialised under the
  // language's thread-safe rule, and the returned reference stays valid until the program exits.
  static const std::vector<KnownAgent> table = build_table();
  return table;
}

}  // namespace quor
