#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "bridge/args.h"

namespace quor {

// Paths the bridge resolves at start-up; plain texts, nothing canonicalised.
struct BridgePaths {
  std::string base_dir;      // <home>/.quor
  std::string registry_dir;  // --mcp-dir, else <home>/.quor/mcp
  std::string audit_db;      // --audit-db, else <base>/audit.db
  std::string run_dir;       // <base>/run
  std::string pid_file;      // <run>/<MCP_ID>.pid
};

// Fails only when no safe home directory exists (see quor_dir()).
Result<BridgePaths> resolve_bridge_paths(const Args& args);

std::string not_found_message(const std::string& mcp_id, const std::string& registry_dir);

// Writes our process id (decimal, no newline), creating the run directory;
// never follows a symbolic link at the file itself.
Status write_pid_file(const BridgePaths& paths, long pid);
// Removes the PID file only while it still holds `pid`: another bridge of the
// same server may have replaced it.
void remove_pid_file(const std::string& path, long pid);

}  // namespace quor
