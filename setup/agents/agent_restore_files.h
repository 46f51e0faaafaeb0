#pragma once
// The files around a restore: the daemon's kept originals, the accounts whose
// homes hold the configurations, and the rewrite of one configuration file in
// place without following any link below its home.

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

// One file's bytes from before the daemon's first rewrite, as kept in its
// data directory: "<name>" with the bytes and "<name>.path" naming the file.
struct KeptOriginal {
  std::string config_path;
  std::string bytes;
  std::string backup_dir;
  std::string name;
};

// Every complete pair in `backup_dir`; none when it does not exist.
std::vector<KeptOriginal> read_kept_originals(const std::string& backup_dir);
// Removes the pair once its file is restored.
void forget_kept_original(const KeptOriginal& kept);

// Restores `<home>/<relative>`. The home is trusted as given; below it no
// symbolic link is followed, and a file that is missing, is a link or lies
// behind one is left alone (Unchanged). The new text replaces the file
// atomically, with its mode and owner, and only while nobody else changed it.
Result<AgentRestore::Kind> restore_agent_config_file(const std::string& home, const std::string& relative,
                                                     const std::optional<std::string>& original,
                                                     const std::vector<std::string>& shim_paths);

}  // namespace quor
