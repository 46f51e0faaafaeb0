#pragma once
// The server's tool whitelist: the string elements of the root key `tools` of
// its manifest, read once at start-up. Empty puts no restriction on calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// The string elements of `tools`, in order, duplicates kept; empty for text
// that is not TOML or has no `tools` array.
std::vector<std::string> parse_tool_whitelist(std::string_view manifest_text);

// "<quor dir>/mcp/<server id>/manifest.toml", or none when the server id is
// not usable as one path component (it then has no manifest).
std::optional<std::string> manifest_path(const std::string& quor_dir, const std::string& server_id);

// Reads the manifest; every failure gives an empty whitelist, silently.
std::vector<std::string> read_tool_whitelist(const std::optional<std::string>& quor_dir,
                                             const std::string& server_id);

}  // namespace quor
