// quor-restore-agent-configs: the uninstaller's step that puts every agent's
// MCP configuration back before quor's files go. Run as root by uninstall.sh;
// the files of each home are rewritten by a child that runs as the home's
// owner, so no link an account planted in its home can aim root's writes.
//
//   quor-restore-agent-configs [--root DIR] [--home DIR] [--daemon-config FILE]...
//                              [--data-dir DIR]... [--list-data-dirs]
//
// --data-dir and the data_dir of each readable --daemon-config (with --root
// before it) are where the daemon kept the files' originals; --home is also
// searched for the known agents' files. --root takes the accounts from
// <DIR>/etc/passwd instead of the system's. Exit status 0 when every file is
// restored or had nothing to restore, 1 otherwise (then nothing kept is lost).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/paths.h"
#include "daemon/agent_config.h"
#include "daemon/agent_config_backup.h"
#include "daemon/daemon_config.h"
#include "setup/agents/agent_restore_files.h"

namespace quor {
namespace {

struct Options {
  std::string root;
  std::vector<std::string> homes;
  std::vector<std::string> daemon_configs;
  std::vector<std::string> data_dirs;
  bool list_data_dirs = false;
};

struct Job {
  std::string path;
  std::optional<std::string> original;
  std::vector<KeptOriginal> kept;
};

const char* kind_text(AgentRestore::Kind kind) {
  switch (kind) {
    case AgentRestore::Kind::Unchanged: return "unchanged";
    case AgentRestore::Kind::Original: return "original";
    case AgentRestore::Kind::Unwrapped: return "unwrapped";
  }
  return "unchanged";
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs the jobs of one account in a child with the account's identity and
// returns one answer line per job ("ok <kind>" or "fail <text>").
std::vector<std::string> run_as(const Account& account, const std::vector<Job*>& jobs,
                                const std::vector<std::string>& shim_paths) {
  std::vector<std::string> answers(jobs.size(), "fail the restoring process ended early");
  int fds[2];
  if (::pipe(fds) != 0) return answers;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return answers;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && account.uid != 0) {
      gid_t gid = account.gid;
      if (::setgroups(1, &gid) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0 ||
          ::setuid(0) == 0)
        ::_exit(1);
    }
    std::string out;
    for (size_t i = 0; i < jobs.size(); ++i) {
      std::string relative = jobs[i]->path.substr(account.home.size() + 1);
      auto restored = restore_agent_config_file(account.home, relative, jobs[i]->original, shim_paths);
      out += std::to_string(i) + (restored ? std::string(" ok ") + kind_text(*restored)
                                           : " fail " + one_line(restored.error().message())) + "\n";
    }
    ::_exit(write_all(fds[1], out) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t space = line.find(' ');
    size_t index = std::stoul(line.substr(0, space));
    if (index < answers.size()) answers[index] = line.substr(space + 1);
  }
  return answers;
}

bool exists_without_following(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

int run(const Options& options) {
  std::vector<std::string> shim_paths{kDefaultShimPath};
  std::vector<std::string> data_dirs = options.data_dirs;
  for (const std::string& file : options.daemon_configs) {
    auto text = read_file(file);
    if (!text) continue;
    auto config = parse_daemon_config(*text);
    if (!config) continue;
    if (!config->data_dir.empty() && config->data_dir[0] == '/')
      data_dirs.push_back(options.root + config->data_dir);
    if (config->shim_binary) shim_paths.push_back(*config->shim_binary);
  }
  std::sort(data_dirs.begin(), data_dirs.end());
  data_dirs.erase(std::unique(data_dirs.begin(), data_dirs.end()), data_dirs.end());
  if (options.list_data_dirs) {
    for (const std::string& d : data_dirs) std::printf("%s\n", d.c_str());
    return 0;
  }

  std::map<std::string, Job> jobs;
  for (const std::string& d : data_dirs) {
    for (KeptOriginal& kept : read_kept_originals(agent_backup_dir(d))) {
      Job& job = jobs[kept.config_path];
      job.path = kept.config_path;
      if (!job.original) job.original = kept.bytes;
      job.kept.push_back(std::move(kept));
    }
  }
  for (const std::string& home : options.homes) {
    for (const KnownAgent& agent : known_agents()) {
      for (const auto* list : {&agent.linux_paths, &agent.macos_paths}) {
        for (const std::string& relative : *list) {
          std::string path = path_append(home, relative);
          jobs[path].path = path;
        }
      }
    }
  }

  std::vector<Account> accounts;
  if (options.root.empty()) {
    accounts = system_accounts();
  } else if (auto passwd = read_file(options.root + "/etc/passwd")) {
    accounts = accounts_from_passwd(*passwd, options.root);
  }

  int status = 0;
  std::map<std::string, std::pair<Account, std::vector<Job*>>> by_home;
  for (auto& [path, job] : jobs) {
    auto owner = owner_of(path, accounts);
    if (!owner) {
      if (exists_without_following(path)) {
        std::fprintf(stderr, "cannot restore %s: no account's home holds it\n", path.c_str());
        status = 1;
      } else {
        for (const KeptOriginal& kept : job.kept) forget_kept_original(kept);
      }
      continue;
    }
    auto& entry = by_home[owner->home];
    entry.first = *owner;
    entry.second.push_back(&job);
  }
  for (auto& [home, entry] : by_home) {
    std::vector<std::string> answers = run_as(entry.first, entry.second, shim_paths);
    for (size_t i = 0; i < answers.size(); ++i) {
      const Job& job = *entry.second[i];
      if (answers[i].rfind("ok ", 0) == 0) {
        std::string kind = answers[i].substr(3);
        if (kind == "original") std::printf("restored %s (its settings from before quor)\n", job.path.c_str());
        if (kind == "unwrapped") std::printf("restored %s (quor's entries unwrapped)\n", job.path.c_str());
        for (const KeptOriginal& kept : job.kept) forget_kept_original(kept);
      } else {
        std::fprintf(stderr, "cannot restore %s: %s\n", job.path.c_str(), answers[i].substr(5).c_str());
        status = 1;
      }
    }
  }
  return status;
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) {
  quor::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--list-data-dirs") {
      options.list_data_dirs = true;
    } else if (arg == "--root" && has_value) {
      options.root = argv[++i];
    } else if (arg == "--home" && has_value) {
      options.homes.push_back(argv[++i]);
    } else if (arg == "--daemon-config" && has_value) {
      options.daemon_configs.push_back(argv[++i]);
    } else if (arg == "--data-dir" && has_value) {
      options.data_dirs.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "quor-restore-agent-configs: unexpected argument %s\n", arg.c_str());
      return 2;
    }
  }
  while (!options.root.empty() && options.root.back() == '/') options.root.pop_back();
  return quor::run(options);
}
