/*
 * Turns a server's manifest into its list of tool names: read_tool_whitelist finds the file
 * through manifest_path, which refuses a server id that is not a single path component, reads it
 * whole, and hands it to parse_tool_whitelist. Every failure along the way, from a missing
 * directory to invalid UTF-8 or bad TOML, ends in an empty list rather than an error.
 */
#include "shim/tool_whitelist.h"

#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "base/paths.h"
#include "base/toml_text.h"
#include "base/utf8.h"

namespace quor {

std::vector<std::string> parse_tool_whitelist(std::string_view manifest_text) {
  std::vector<std::string> tools;
  toml::table root;
  if (find_toml_text_fault(manifest_text)) return tools;
  try {
    root = toml::parse(manifest_text);
  } catch (const toml::parse_error&) {
    return tools;
  }
  // Only the root table is searched, and as_array gives null when tools is absent or is not an
  // array.
  const toml::array* array = root["tools"].as_array();
  if (array == nullptr) return tools;
  for (const toml::node& item : *array) {
    if (const auto* s = item.as_string()) tools.push_back(s->get());
  }
  return tools;
}

std::optional<std::string> manifest_path(const std::string& quor_dir, const std::string& server_id) {
  if (!is_single_path_component(server_id)) return std::nullopt;
  return path_join(path_join(path_join(quor_dir, "mcp"), server_id), "manifest.toml");
}

std::vector<std::string> read_tool_whitelist(const std::optional<std::string>& quor_dir,
                                             const std::string& server_id) {
  if (!quor_dir) return {};
  auto path = manifest_path(*quor_dir, server_id);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  std::string content = text.str();
  if (!is_valid_utf8(content)) return {};
  return parse_tool_whitelist(content);
}

}  // namespace quor
