#pragma once
// The files around a restore: the accounts whose homes hold the
// configurations, and the rewrite of one configuration file in place without
// following any link below its home.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "setup/agents/agent_restore.h"

namespace quor {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The system's accounts.
std::vector<Account> system_accounts();
// The accounts of a passwd text, `root` put before each home.
std::vector<Account> accounts_from_passwd(std::string_view text, std::string_view root);
// The account whose home holds `path` (the longest such home; "/" holds
// nothing), or none.
std::optional<Account> owner_of(std::string_view path, const std::vector<Account>& accounts);
// `path` relative to `home` when it lies below it with plain names only (no
// "." or ".." and no empty name between slashes); none otherwise.
std::optional<std::string> relative_to_home(std::string_view path, std::string_view home);

struct FileRestore {
  AgentRestore::Kind kind = AgentRestore::Kind::Unchanged;
  // Set when the file is reached through this link (relative to the home, the
  // file itself or a folder on its way): nothing was read or written.
  std::string link;
};

// Restores `relative` below the open home folder `home`. No symbolic link is
// followed: a missing file is Unchanged, one behind a link says so. The new
// text replaces the file atomically, with its mode and owner, and only while
// nobody else changed it.
Result<FileRestore> restore_agent_config_file(int home, const std::string& relative,
                                              const std::optional<std::string>& original,
                                              const std::vector<std::string>& shim_paths);

// Whether the file that `relative` reaches through links still runs a server
// under the shim (or names the shim in a text that is no JSON): such a file
// cannot be put back here. A file that cannot be read counts as not, one
// over the size cap as wrapped.
bool wrapped_behind_link(int home, const std::string& relative, const std::vector<std::string>& shim_paths);

}  // namespace quor
