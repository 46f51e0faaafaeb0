#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor {

// The bridge's command line.
struct Args {
  std::string mcp_id;
  std::optional<std::string> mcp_dir;
  std::optional<std::string> audit_db;
};

// What the command line asks for when it is not a run: text to print and the
// exit status (help and version on stdout with 0, usage errors on stderr with 2).
struct ArgsExit {
  std::string text;
  int status;
  bool to_stderr;
};

std::variant<Args, ArgsExit> parse_args(const std::vector<std::string>& argv);

inline constexpr const char* kBridgeName = "quor-mcp-bridge";
inline constexpr const char* kBridgeVersion = "1.10.21";

}  // namespace quor
