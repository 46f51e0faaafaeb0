#pragma once
// Rewriting one agent configuration file in place of the agent: read it,
// put its servers behind the shim and replace it atomically, without following
// any symbolic link below the home directory and without losing an edit that
// the agent makes meanwhile.

#include <functional>
#include <string>

#include "base/error.h"

namespace quor {

struct AgentRewriteOptions {
  std::string shim_path;
  std::string socket_path;
  std::string api_endpoint;
  // The open data folder, below which the file's original bytes are kept
  // before its first rewrite; -1 keeps none.
  int data_folder = -1;
  // Reads of a file that keeps changing before it is given up.
  int max_attempts = 3;
  // Runs after the new text is staged, just before the original is checked
  // unchanged and replaced; `attempt` counts from 1. For tests.
  std::function<void(int attempt)> before_replace;
};

// The name of the staged new text, next to the configuration file.
inline constexpr const char* kAgentRewriteTempName = ".quor-rewrite-tmp";

struct RewriteOutcome {
  enum Kind { Rewritten, AlreadyProtected, SymbolicLink };
  Kind kind = AlreadyProtected;
  // For SymbolicLink: the link met on the way, relative to the root (the file
  // itself or one of its folders). Nothing behind it was read or written.
  std::string link;
};

// Rewrites `<root>/<relative_path>`. `root` is trusted as given; every
// component of `relative_path` must be a real directory or file, not a link.
// An error leaves the file untouched.
Result<RewriteOutcome> rewrite_agent_config(const std::string& root, const std::string& relative_path,
                                            const AgentRewriteOptions& options);

}  // namespace quor
