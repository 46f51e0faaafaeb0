#pragma once
// The restore of one home, carried out as the home's owner: the agents' files
// at their known places and those the owner's daemon kept originals of, put
// back; the kept originals of restored files forgotten. Everything is read and
// written through descriptors opened below the home without following links.
// The outcome is a list of lines that the privileged caller only reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/agents/agent_restore_files.h"

namespace quor {

// The per-user daemon.json and the data folder its helper sets, relative to
// the home.
inline constexpr std::string_view kUserDaemonConfig = ".config/quor/daemon.json";
inline constexpr std::string_view kUserDataDir = ".local/state/quor";

// What the restore takes from a daemon.json; none when the text is no JSON
// object.
struct DaemonFileSettings {
  std::optional<std::string> data_dir;
  std::optional<std::string> shim_binary;
};
std::optional<DaemonFileSettings> daemon_file_settings(std::string_view text);

// A file's bytes from before the rewrite that a daemon outside the homes kept.
struct SystemKept {
  std::string config_path;
  std::string bytes;
};

struct HomeRestoreInput {
  Account account;
  // Every account, to tell which home a note's file lies in.
  std::vector<Account> accounts;
  // Put before the data_dir of the owner's daemon.json (a test's root).
  std::string root;
  // Commands that are the shim, besides any holding "quor-shim"; the
  // owner's own shim_binary is added.
  std::vector<std::string> shim_paths;
  std::vector<SystemKept> system_kept;
  // Only name the data folders.
  bool list_only = false;
};

// One line per outcome, fields split by tabs:
//   restored <original|unwrapped> <path>   the file was put back
//   done <path>                            a file with a system copy needed nothing
//   fail <path> <reason>                   the file still runs under the shim
//   warn <text>                            something ignored, and why
//   data <folder>                          a data folder of the owner's daemon
// and "end" after the last.
std::vector<std::string> restore_home(const HomeRestoreInput& input);

}  // namespace quor
