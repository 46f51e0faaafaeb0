#pragma once
// Before a configuration file is rewritten for the first time, its bytes are
// kept in the daemon's data directory so the user can always go back. The
// entries can hold API keys, so the copies are readable by their owner only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quor {

// The most of an agent's configuration, or of a copy kept of one, that the
// restore reads; a note names a path, which fits in PATH_MAX.
inline constexpr size_t kMaxAgentConfigBytes = size_t{64} << 20;
inline constexpr size_t kMaxKeptNoteBytes = 4096;

// "<data_dir>/agent-backups".
std::string agent_backup_dir(std::string_view data_dir);

// File name of the copy of `config_path`: a short hash of the full path, so
// equal names in different folders stay apart, then the file's own name. A
// "<name>.path" beside it holds the configuration path it came from.
std::string agent_backup_name(std::string_view config_path);

// Writes the copy into "agent-backups" of the open data folder `data_folder`
// unless one exists already (the first original wins). True when this call
// wrote it.
Result<bool> keep_agent_config_original(int data_folder, std::string_view config_path, std::string_view bytes);

// Removes a copy that this run wrote but did not use after all.
void forget_agent_config_original(int data_folder, std::string_view config_path);

// One copy as found in the folder: the path its note names and its bytes.
struct KeptOriginal {
  std::string config_path;
  std::string bytes;
  std::string name;  // the copy's name in the folder
};

// Every complete pair of copy and note in the open folder `dir`. Neither is
// ever read through a link: the folder may be one that a user can change.
// A pair over the caps above is left out, and named with the reason in
// `refused` when given.
std::vector<KeptOriginal> read_kept_originals(int dir, std::vector<std::string>* refused = nullptr);
// Removes the pair named `name` from the open folder `dir`.
void forget_kept_original(int dir, const std::string& name);

}  // namespace quor
