#include "setup/agents/agent_restore_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/paths.h"
#include "base/posix_compat.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

constexpr const char* kRestoreTempName = ".quor-restore-tmp";
constexpr int kRestoreAttempts = 3;

std::vector<std::string> split_path(std::string_view relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) parts.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool same_state(const struct stat& a, const struct stat& b) {
  timespec am = stat_mtime(a), bm = stat_mtime(b), ac = stat_ctime(a), bc = stat_ctime(b);
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && am.tv_sec == bm.tv_sec &&
         am.tv_nsec == bm.tv_nsec && ac.tv_sec == bc.tv_sec && ac.tv_nsec == bc.tv_nsec;
}

// The file's bytes and state; none for anything but a regular file reached
// without a link.
Result<std::optional<std::pair<std::string, struct stat>>> read_leaf(int dir, const std::string& leaf) {
  using Found = std::optional<std::pair<std::string, struct stat>>;
  UniqueFd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return Found();
    return fail(Error::os(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno));
  if (!S_ISREG(st.st_mode)) return Found();
  auto bytes = read_all_fd(fd.get());
  if (!bytes) return fail(std::move(bytes).error());
  return Found(std::make_pair(std::move(*bytes), st));
}

}  // namespace

std::vector<Account> system_accounts() {
  std::vector<Account> accounts;
  ::setpwent();
  while (passwd* pw = ::getpwent()) {
    if (pw->pw_dir == nullptr || pw->pw_dir[0] != '/') continue;
    accounts.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir});
  }
  ::endpwent();
  return accounts;
}

std::vector<Account> accounts_from_passwd(std::string_view text, std::string_view root) {
  std::vector<Account> accounts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      size_t colon = line.find(':', from);
      fields.emplace_back(line.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // A home of "/" holds nothing of its own, with a root before it or not.
    if (fields.size() < 7 || fields[5].size() < 2 || fields[5][0] != '/') continue;
    try {
      accounts.push_back({fields[0], static_cast<uid_t>(std::stoul(fields[2])),
                          static_cast<gid_t>(std::stoul(fields[3])), std::string(root) + fields[5]});
    } catch (...) {
      continue;
    }
  }
  return accounts;
}

std::optional<Account> owner_of(std::string_view path, const std::vector<Account>& accounts) {
  std::optional<Account> best;
  for (const Account& a : accounts) {
    std::string_view home = a.home;
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() <= 1) continue;
    if (path.size() <= home.size() + 1 || path.substr(0, home.size()) != home || path[home.size()] != '/') continue;
    if (!best || home.size() > best->home.size()) {
      best = a;
      best->home = std::string(home);
    }
  }
  return best;
}

std::vector<KeptOriginal> read_kept_originals(const std::string& backup_dir) {
  std::vector<KeptOriginal> kept;
  UniqueFd dir_fd(::open(backup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return kept;
  // Read through one handle on the folder, and never through a link in it:
  // the folder may be one that a user's configuration names.
  auto read_entry = [&](const std::string& name) -> std::optional<std::string> {
    UniqueFd fd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = read_all_fd(fd.get());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  std::vector<std::string> names;
  int listing = ::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr && listing >= 0) ::close(listing);
  if (dir != nullptr) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      // Temporary names begin with a dot; notes end in ".path".
      if (name.empty() || name[0] == '.' || (name.size() > 5 && name.ends_with(".path"))) continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    auto note = read_entry(name + ".path");
    auto bytes = read_entry(name);
    if (!note || !bytes || note->empty()) continue;
    std::string config_path = *note;
    if (config_path.back() == '\n') config_path.pop_back();
    kept.push_back({std::move(config_path), std::move(*bytes), backup_dir, name});
  }
  return kept;
}

void forget_kept_original(const KeptOriginal& kept) {
  ::unlink(path_append(kept.backup_dir, kept.name).c_str());
  ::unlink(path_append(kept.backup_dir, kept.name + ".path").c_str());
}

Result<AgentRestore::Kind> restore_agent_config_file(const std::string& home, const std::string& relative,
                                                     const std::optional<std::string>& original,
                                                     const std::vector<std::string>& shim_paths) {
  std::vector<std::string> parts = split_path(relative);
  if (parts.empty()) return fail(Error::os(EINVAL));
  UniqueFd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return AgentRestore::Kind::Unchanged;
    return fail(Error::os(errno));
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Gone, or a link (or no folder) on the way: nothing quor wrote is there.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return AgentRestore::Kind::Unchanged;
      return fail(Error::os(errno));
    }
    dir = std::move(next);
  }
  const std::string& leaf = parts.back();

  for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
    auto found = read_leaf(dir.get(), leaf);
    if (!found) return fail(std::move(found).error());
    if (!*found) return AgentRestore::Kind::Unchanged;
    const auto& [bytes, st] = **found;
    AgentRestoreInput input{bytes, std::nullopt, shim_paths};
    if (original) input.original = *original;
    auto restored = restore_agent_config_text(input);
    if (!restored) return fail(std::move(restored).error());
    if (restored->kind == AgentRestore::Kind::Unchanged) return restored->kind;

    if (Status staged =
            write_staged_file(dir.get(), kRestoreTempName, st.st_uid, st.st_gid, st.st_mode, restored->text);
        !staged)
      return fail(std::move(staged).error());
    // The agent may have saved meanwhile: then start over from its text.
    auto again = read_leaf(dir.get(), leaf);
    bool unchanged = again && *again && (*again)->first == bytes;
    struct stat now{};
    unchanged = unchanged && ::fstatat(dir.get(), leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_state(now, st);
    if (!unchanged) {
      ::unlinkat(dir.get(), kRestoreTempName, 0);
      continue;
    }
    if (::renameat(dir.get(), kRestoreTempName, dir.get(), leaf.c_str()) != 0) {
      int err = errno;
      ::unlinkat(dir.get(), kRestoreTempName, 0);
      return fail(Error::os(err));
    }
    (void)::fsync(dir.get());
    return restored->kind;
  }
  return fail(Error("the file kept changing while it was being restored"));
}

}  // namespace quor
