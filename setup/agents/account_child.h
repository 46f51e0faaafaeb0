#pragma once
// Work done as another account: a child process takes the account's user,
// group and nothing else (no supplementary groups, no way back), runs the
// work and hands its lines back through a pipe.

#include <functional>
#include <string>
#include <vector>

#include "setup/agents/agent_restore_files.h"

namespace quor {

// The lines of `work` as run by a child with `account`'s identity (when we
// are root; otherwise with ours). Fewer lines than it made when the child
// could not take the identity or ended early.
std::vector<std::string> run_as_account(const Account& account, const std::function<std::vector<std::string>()>& work);

}  // namespace quor
