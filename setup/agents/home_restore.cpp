/*
 * Restores one account's agent configurations and reports each outcome as a tab-separated line. It
 * opens the home and reads the owner's daemon.json for an extra shim path and a data folder inside
 * the home. It collects jobs keyed by path relative to the home: files with a system daemon copy,
 * files with kept originals in each data folder's agent-backups, and every known agent path. Each
 * job goes through restore_agent_config_file. Files behind links are judged afterwards with
 * wrapped_behind_link, and kept originals are forgotten only for files that ended settled.
 */
#include "setup/agents/home_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "agents/agent_config_backup.h"
#include "agents/config_folder.h"
#include "agents/known_agents.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quor {

namespace {

// This caps the bytes read from the owner's daemon.json at 1 MiB.
constexpr size_t kMaxDaemonConfig = size_t{1} << 20;

struct Job {
  // These are the pre-rewrite bytes handed to the restore. The first source to supply them wins,
  // and system copies are gathered before kept ones.
  std::optional<std::string> original;
  // This is set when a system daemon copy exists, so an Unchanged outcome is still reported as
  // done.
  bool system_copy = false;
  // The owner's kept copies of the file: the folder's index and the name.
  std::vector<std::pair<size_t, std::string>> kept;
};

// The fields come from the account's files and end up on root's terminal:
// no control character (an escape sequence among them) passes, nor a tab or
// line feed that would split the line.
std::string line(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (std::string_view f : fields) {
    // Each field goes through printable_text before joining, so the tabs added here are the only
    // field separators. For example, {"done", "/home/ann/x"} becomes "done\t/home/ann/x".
    if (!out.empty()) out += '\t';
    out += printable_text(f);
  }
  return out;
}

bool plain_text(std::string_view text) {
  // Any byte below 0x20, tab and newline included, rejects a kept note's path.
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The owner's daemon.json, read below the home without links.
std::optional<DaemonFileSettings> read_user_settings(int home) {
  auto folder = open_config_folder(home, kUserDaemonConfig);
  // A daemon.json that is reached through a link, missing or unreadable gives no settings.
  if (!folder || !folder->link.empty()) return std::nullopt;
  auto fd = open_regular_file_at(folder->fd.get(), folder->leaf);
  if (!fd) return std::nullopt;
  auto text = read_all_fd(fd->get(), kMaxDaemonConfig);
  if (!text) return std::nullopt;
  return daemon_file_settings(*text);
}

}  // namespace

std::optional<DaemonFileSettings> daemon_file_settings(std::string_view text) {
  auto document = parse_json(text);
  // Text that is not a JSON object gives none. Inside an object, a key that is missing or not a
  // string leaves only that field empty.
  if (!document || !document->is_object()) return std::nullopt;
  DaemonFileSettings out;
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const Json* value = document->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->as_string();
  };
  out.data_dir = text_of("data_dir");
  out.shim_binary = text_of("shim_binary");
  return out;
}

std::vector<std::string> restore_home(const HomeRestoreInput& input) {
  std::vector<std::string> out;
  const Account& account = input.account;
  UniqueFd home(::open(account.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home.valid()) {
    // If the home cannot be opened, the output is just the closing "end" line.
    out.push_back("end");
    return out;
  }
  std::vector<std::string> shim_paths = input.shim_paths;

  // The owner's daemon kept its originals in its data folder; one outside the
  // home is not the owner's alone to name.
  std::vector<std::string> data_dirs{std::string(kUserDataDir)};
  if (auto settings = read_user_settings(home.get())) {
    if (settings->shim_binary) shim_paths.push_back(*settings->shim_binary);
    // A data_dir longer than kMaxKeptNoteBytes is refused with a warning and not examined further.
    if (settings->data_dir && settings->data_dir->size() > kMaxKeptNoteBytes) {
      out.push_back(line({"warn", "ignored the data_dir of " + path_append(account.home, kUserDaemonConfig) +
                                      ": it is longer than a path can be"}));
    } else if (settings->data_dir) {
      // input.root is put in front so that a test tree resolves like the real one. Only a path
      // below the home made of plain names is kept, and it is kept relative to the home.
      if (auto relative = relative_to_home(input.root + *settings->data_dir, account.home))
        data_dirs.push_back(*relative);
      else
        out.push_back(line({"warn", "ignored the data_dir " + *settings->data_dir + " of " +
                                        path_append(account.home, kUserDaemonConfig) +
                                        ": it is not inside the home"}));
    }
  }
  // After sorting and removing duplicates, a data_dir equal to the default is scanned once.
  std::sort(data_dirs.begin(), data_dirs.end());
  data_dirs.erase(std::unique(data_dirs.begin(), data_dirs.end()), data_dirs.end());
  for (const std::string& dir : data_dirs)
    if (open_folder_below(home.get(), dir)) out.push_back(line({"data", path_append(account.home, dir)}));
  if (input.list_only) {
    out.push_back("end");
    return out;
  }

  std::map<std::string, Job> jobs;
  for (const SystemKept& kept : input.system_kept) {
    auto relative = relative_to_home(kept.config_path, account.home);
    if (!relative) continue;
    // Keys are relative paths, so a system copy, kept originals and a known agent path for the
    // same file merge into one job.
    Job& job = jobs[*relative];
    job.system_copy = true;
    if (!job.original) job.original = kept.bytes;
  }
  std::vector<UniqueFd> kept_dirs;
  for (const std::string& dir : data_dirs) {
    std::string backups = path_append(dir, "agent-backups");
    auto fd = open_folder_below(home.get(), backups);
    if (!fd) {
      if (fd.error().os_code() != ENOENT)
        out.push_back(line({"warn", "did not read the kept originals in " + path_append(account.home, backups) +
                                        ": " + fd.error().message()}));
      continue;
    }
    std::vector<std::string> refused;
    std::vector<KeptOriginal> pairs = read_kept_originals(fd->get(), &refused);
    for (const std::string& why : refused)
      out.push_back(line({"warn", "did not read the kept original " + path_append(path_append(account.home, backups), why)}));
    for (KeptOriginal& kept : pairs) {
      std::optional<std::string> relative;
      auto owner = owner_of(kept.config_path, input.accounts);
      // A note is accepted only when its path has no control characters and its longest-home owner
      // is this very account, with the same uid and home. A note naming a file in another home is
      // refused.
      if (plain_text(kept.config_path) && owner && owner->uid == account.uid && owner->home == account.home)
        relative = relative_to_home(kept.config_path, account.home);
      if (!relative) {
        out.push_back(line({"warn", "refused the kept original " + path_append(path_append(account.home, backups),
                                                                               kept.name) +
                                        ": it names " + kept.config_path + ", which is not in this home"}));
        continue;
      }
      Job& job = jobs[*relative];
      if (!job.original) job.original = std::move(kept.bytes);
      // The index is taken before the descriptor is pushed, so it equals that folder's position in
      // kept_dirs once pushed.
      job.kept.emplace_back(kept_dirs.size(), kept.name);
    }
    kept_dirs.push_back(std::move(*fd));
  }
  for (const KnownAgent& agent : known_agents())
    for (const auto* list : {&agent.linux_paths, &agent.macos_paths})
      for (const std::string& relative : *list) jobs[relative];

  // Files behind links are judged once every other file is back: a link may
  // lead to one of them.
  std::vector<std::pair<std::string, std::string>> linked;
  std::vector<std::string> settled;
  for (auto& [relative, job] : jobs) {
    std::string path = path_append(account.home, relative);
    // Without an original, a file that runs the shim can still be unwrapped in place.
    auto restored = restore_agent_config_file(home.get(), relative, job.original, shim_paths);
    if (!restored) {
      out.push_back(line({"fail", path, restored.error().message()}));
      continue;
    }
    if (!restored->link.empty()) {
      linked.emplace_back(relative, restored->link);
      continue;
    }
    if (restored->kind == AgentRestore::Kind::Original) out.push_back(line({"restored", "original", path}));
    if (restored->kind == AgentRestore::Kind::Unwrapped) out.push_back(line({"restored", "unwrapped", path}));
    // Unchanged files are reported only when a system copy exists; the rest produce no line.
    if (restored->kind == AgentRestore::Kind::Unchanged && job.system_copy) out.push_back(line({"done", path}));
    settled.push_back(relative);
  }
  for (const auto& [relative, link] : linked) {
    std::string path = path_append(account.home, relative);
    // A file behind a link passes when its target no longer runs the shim, which may be because an
    // earlier job already rewrote that target.
    if (wrapped_behind_link(home.get(), relative, shim_paths)) {
      out.push_back(line({"fail", path,
                          "it is reached through the link " + path_append(account.home, link) +
                              " and its servers still run under the shim; put them back by hand"}));
      continue;
    }
    if (jobs[relative].system_copy) out.push_back(line({"done", path}));
    settled.push_back(relative);
  }
  // Kept originals are forgotten only for settled files. A failed or still-wrapped file keeps its
  // copies.
  for (const std::string& relative : settled)
    for (const auto& [dir, name] : jobs[relative].kept) forget_kept_original(kept_dirs[dir].get(), name);
  out.push_back("end");
  return out;
}

}  // namespace quor
