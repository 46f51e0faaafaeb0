// quor-restore-agent-configs: the uninstaller's step that puts every agent's
// MCP configuration back before quor's files go. Run as root by uninstall.sh.
// Each home is restored by a child that runs as the home's owner, so nothing
// an account placed in its home (a link, a note, a daemon.json) can aim
// root's reads or writes; root itself reads only the daemon's system-wide
// folders, and only when no other account can change them.
//
//   quor-restore-agent-configs [--root DIR] [--daemon-config FILE]...
//                              [--data-dir DIR]... [--list-data-dirs]
//                              [--time-limit SECONDS]
//   quor-restore-agent-configs --as-user UID GID [--time-limit SECONDS]
//                              -- COMMAND [ARG]...
//
// --daemon-config names the system-wide daemon.json files; their data_dir
// (with --root before it) and each --data-dir are where a daemon outside the
// homes kept originals. Every account's home is restored, with the data
// folder its own ~/.config/quor/daemon.json names. --root takes the accounts
// from <DIR>/etc/passwd instead of the system's. --list-data-dirs only
// prints the data folders: "system <folder>" and "user <uid> <folder>".
// Exit status 0 when every file is restored or had nothing to restore, 1
// otherwise (then nothing kept of that file is lost). Each home's child has
// --time-limit seconds (120 by default); one that runs longer is ended and
// its home named as not restored, and the other homes are still restored.
//
// --as-user runs one command of the uninstall as that account, the same way
// as a home's restore: no terminal, nothing to read, the account's own
// environment, its output made printable on our standard error, ended with
// every process it started past the time limit (or when it exits). It runs
// in the folder "/" (a relative name in it is read from there) and gets no
// descriptor of ours beyond its standard ones. Its exit status is the
// command's (124 when its time ran out).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_config_backup.h"
#include "base/utf8.h"
#include "setup/agents/account_child.h"
#include "setup/agents/home_restore.h"
#include "setup/agents/root_folder.h"

namespace quor {
namespace {

struct Options {
  std::string root;
  std::vector<std::string> daemon_configs;
  std::vector<std::string> data_dirs;
  bool list_data_dirs = false;
  AccountChildLimits limits;
  std::optional<Account> as_user;
  std::vector<std::string> command;
};

// Every line printed here may carry an account's text.
void print_line(FILE* to, std::string_view text) { std::fprintf(to, "%s\n", printable_text(text).c_str()); }

std::vector<std::string> split_tabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool exists_without_following(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Homes with the account that restores each: the one that owns the folder
// when several share it, else the first.
std::vector<Account> homes_to_restore(const std::vector<Account>& accounts) {
  std::map<std::string, Account> by_home;
  for (const Account& a : accounts) {
    auto [it, added] = by_home.emplace(a.home, a);
    struct stat st{};
    if (!added && it->second.uid != a.uid && ::stat(a.home.c_str(), &st) == 0 && st.st_uid == a.uid) it->second = a;
  }
  std::vector<Account> out;
  for (auto& [home, account] : by_home) out.push_back(std::move(account));
  return out;
}

int run(const Options& options) {
  const std::string base = options.root.empty() ? "/" : options.root;
  std::vector<Account> accounts;
  if (options.root.empty()) {
    accounts = system_accounts();
  } else if (auto passwd = read_root_file(base, options.root + "/etc/passwd")) {
    accounts = accounts_from_passwd(*passwd, options.root);
  }

  int status = 0;
  std::vector<std::string> shim_paths{QUOR_DEFAULT_SHIM_PATH};
  std::vector<std::string> data_dirs = options.data_dirs;
  for (const std::string& file : options.daemon_configs) {
    auto text = read_root_file(base, file);
    if (!text) {
      if (text.error().os_code() != ENOENT)
        print_line(stderr, "warning: did not read " + file + ": " + text.error().message());
      continue;
    }
    auto settings = daemon_file_settings(*text);
    if (!settings) continue;
    if (settings->data_dir && settings->data_dir->starts_with("/"))
      data_dirs.push_back(options.root + *settings->data_dir);
    if (settings->shim_binary) shim_paths.push_back(*settings->shim_binary);
  }
  std::sort(data_dirs.begin(), data_dirs.end());
  data_dirs.erase(std::unique(data_dirs.begin(), data_dirs.end()), data_dirs.end());

  // The copies that daemons outside the homes kept, sorted by home.
  std::map<std::string, std::vector<SystemKept>> system_kept;
  struct Copy {
    size_t dir;
    std::string name;
  };
  std::map<std::string, std::vector<Copy>> copies;  // by the file's path
  std::vector<UniqueFd> kept_dirs;
  for (const std::string& dir : data_dirs) {
    auto data = open_root_folder(base, dir);
    if (!data) {
      if (data.error().os_code() != ENOENT)
        print_line(stderr, "warning: ignored the data folder " + dir + ": " + data.error().message());
      continue;
    }
    if (options.list_data_dirs) {
      print_line(stdout, "system " + dir);
      continue;
    }
    auto backups = open_root_folder(base, agent_backup_dir(dir));
    if (!backups) continue;
    std::vector<std::string> refused;
    std::vector<KeptOriginal> pairs = read_kept_originals(backups->get(), &refused);
    for (const std::string& why : refused)
      print_line(stderr, "warning: did not read the kept original " + agent_backup_dir(dir) + "/" + why);
    for (KeptOriginal& kept : pairs) {
      auto owner = owner_of(kept.config_path, accounts);
      if (!owner) {
        if (exists_without_following(kept.config_path)) {
          print_line(stderr, "cannot restore " + kept.config_path + ": no account's home holds it");
          status = 1;
        } else {
          forget_kept_original(backups->get(), kept.name);
        }
        continue;
      }
      copies[kept.config_path].push_back({kept_dirs.size(), kept.name});
      system_kept[owner->home].push_back({kept.config_path, std::move(kept.bytes)});
    }
    kept_dirs.push_back(std::move(*backups));
  }

  for (const Account& account : homes_to_restore(accounts)) {
    bool privileged = ::geteuid() == 0;
    if (!privileged && account.uid != ::geteuid()) continue;
    if (privileged && account.uid == 0 && !open_root_folder(base, account.home)) continue;
    HomeRestoreInput input{account, accounts, options.root, shim_paths, system_kept[account.home],
                           options.list_data_dirs};
    auto lines = run_as_account(account, options.limits, [&] { return restore_home(input); });
    if (!lines) {
      print_line(stderr, "cannot restore the files in " + account.home + ": " + lines.error().message());
      status = 1;
      continue;
    }
    if (lines->empty() || lines->back() != "end") {
      print_line(stderr, "cannot restore the files in " + account.home + ": the restoring process ended early");
      status = 1;
    }
    for (const std::string& text : *lines) {
      std::vector<std::string> f = split_tabs(text);
      if (f[0] == "data" && f.size() == 2 && options.list_data_dirs) {
        print_line(stdout, "user " + std::to_string(account.uid) + " " + f[1]);
      } else if (f[0] == "warn" && f.size() == 2) {
        print_line(stderr, "warning: " + f[1]);
      } else if (f[0] == "fail" && f.size() == 3) {
        print_line(stderr, "cannot restore " + f[1] + ": " + f[2]);
        status = 1;
      } else if ((f[0] == "restored" && f.size() == 3) || (f[0] == "done" && f.size() == 2)) {
        const std::string& path = f.back();
        if (f[0] == "restored")
          print_line(stdout, "restored " + path + " (" +
                                 (f[1] == "original" ? "its settings from before quor" : "quor's entries unwrapped") +
                                 ")");
        // Only copies this account's home holds are let go on its word.
        auto owner = owner_of(path, accounts);
        if (owner && owner->home == account.home)
          for (const Copy& copy : copies[path]) forget_kept_original(kept_dirs[copy.dir].get(), copy.name);
      }
    }
  }
  return status;
}

}  // namespace
}  // namespace quor

namespace {

std::optional<unsigned long> number(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  quor::Options options;
  auto unexpected = [](std::string_view arg) {
    std::fprintf(stderr, "quor-restore-agent-configs: unexpected argument %s\n", quor::printable_text(arg).c_str());
    return 2;
  };
  // The accounts' children work in "/": a folder named from here is named
  // from "/" before any of them sees it.
  auto from_here = [](const char* path) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(path, error);
    return error ? std::string(path) : whole.string();
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--list-data-dirs") {
      options.list_data_dirs = true;
    } else if (arg == "--root" && has_value) {
      options.root = from_here(argv[++i]);
    } else if (arg == "--daemon-config" && has_value) {
      options.daemon_configs.push_back(from_here(argv[++i]));
    } else if (arg == "--data-dir" && has_value) {
      options.data_dirs.push_back(from_here(argv[++i]));
    } else if (arg == "--time-limit" && has_value) {
      auto seconds = number(argv[++i]);
      if (!seconds || *seconds == 0 || *seconds > 86400) return unexpected(argv[i]);
      options.limits.time = std::chrono::seconds(*seconds);
    } else if (arg == "--as-user" && i + 2 < argc) {
      auto uid = number(argv[++i]);
      auto gid = number(argv[++i]);
      if (!uid || !gid) return unexpected(argv[i]);
      options.as_user = quor::Account{"", static_cast<uid_t>(*uid), static_cast<gid_t>(*gid), ""};
    } else if (arg == "--" && options.as_user && has_value) {
      options.command.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return unexpected(arg);
    }
  }
  if (options.as_user) {
    if (options.command.empty()) {
      std::fprintf(stderr, "quor-restore-agent-configs: --as-user needs -- and a command\n");
      return 2;
    }
    return quor::run_command_as_account(*options.as_user, options.limits, options.command);
  }
  while (options.root.size() > 1 && options.root.back() == '/') options.root.pop_back();
  if (options.root == "/") options.root.clear();
  return quor::run(options);
}
