#pragma once
// Putting an agent's MCP configuration back as it was before quor: the text
// of one file, decided from what it holds now and, when the daemon kept one,
// its bytes from before the first rewrite.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quor {

struct AgentRestoreInput {
  std::string_view current;
  // The daemon's copy of the file from before its first rewrite.
  std::optional<std::string_view> original;
  // Commands that are the shim besides those whose text holds "quor-shim"
  // (the configured shim paths).
  std::vector<std::string> shim_paths;
};

struct AgentRestore {
  enum class Kind {
    Unchanged,  // no entry runs under the shim
    Original,   // the file is still exactly what the rewrite made of the
                // original: the original bytes come back
    Unwrapped,  // edited since: each shim entry is unwrapped in place
  };
  Kind kind = Kind::Unchanged;
  std::string text;  // the new file, for Original and Unwrapped
};

// Unwrapping gives an entry back its command (the first shim argument), its
// remaining arguments and its environment without the three variables the
// rewrite added (their earlier values where the original had them); "args"
// and "env" that the rewrite created and that are empty again are dropped.
// Everything else, the user's edits included, stays. Fails for a file that
// names the shim but is not JSON, or an entry that cannot be unwrapped.
Result<AgentRestore> restore_agent_config_text(const AgentRestoreInput& input);

}  // namespace quor
