/*
 * Finds the account that owns a configuration path and rewrites that file in place under its home.
 * Accounts come from the live passwd database, or from a passwd text with a root prefix. owner_of
 * and relative_to_home pick the home and a plain path relative to it. restore_agent_config_file
 * reaches the folder through open_config_folder and reads the leaf without following links. It
 * computes the new text with restore_agent_config_text, stages it beside the file, and renames it
 * over only if bytes and stat still match. wrapped_behind_link does follow links, and judges
 * afterwards the files the restore declined.
 */
#include "setup/agents/agent_restore_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agents/agent_config_backup.h"
#include "agents/config_folder.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "base/posix_compat.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

constexpr const char* kRestoreTempName = ".quor-restore-tmp";
// This is the number of read, stage and compare rounds allowed before giving up on a file that
// keeps changing.
constexpr int kRestoreAttempts = 3;

bool same_state(const struct stat& a, const struct stat& b) {
  timespec am = stat_mtime(a), bm = stat_mtime(b), ac = stat_ctime(a), bc = stat_ctime(b);
  // Device, inode, size, and mtime and ctime to the nanosecond are compared. A save that replaces
  // the file (new inode) and one that rewrites it in place (new times) both differ.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && am.tv_sec == bm.tv_sec &&
         am.tv_nsec == bm.tv_nsec && ac.tv_sec == bc.tv_sec && ac.tv_nsec == bc.tv_nsec;
}

struct Leaf {
  std::optional<std::pair<std::string, struct stat>> file;  // none: missing or not a regular file
  bool link = false;
};

// The file's bytes and state, read without following a link.
Result<Leaf> read_leaf(int dir, const std::string& leaf) {
  Leaf out;
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP instead of being opened. O_NONBLOCK
  // keeps a FIFO at the name from blocking the open.
  UniqueFd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) out.link = true;
    // A missing name gives an empty Leaf, and ELOOP gives one marked as a link. Every other open
    // error fails.
    if (errno == ENOENT || errno == ELOOP) return out;
    return fail(Error::os(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno));
  // A folder, socket or device at the name gives no file, the same as a missing one.
  if (!S_ISREG(st.st_mode)) return out;
  auto bytes = read_all_fd(fd.get(), kMaxAgentConfigBytes);
  // An EFBIG from the capped read becomes a message naming the byte limit, so the failure says
  // why.
  if (!bytes && bytes.error().os_code() == EFBIG)
    return fail(Error("it is larger than the " + std::to_string(kMaxAgentConfigBytes) + " bytes the restore reads"));
  if (!bytes) return fail(std::move(bytes).error());
  out.file = std::make_pair(std::move(*bytes), st);
  return out;
}

// `home` without its trailing slashes when `path` lies below it; never "/".
std::optional<std::string_view> home_holding(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // For example, home "/home/ann/" is trimmed to "/home/ann". Path "/home/ann/.x" passes.
  // "/home/ann", "/home/ann/" and "/home/annex/.x" fail, since a slash plus at least one more
  // character must follow the home.
  if (home.size() <= 1 || path.size() <= home.size() + 1 || !path.starts_with(home) || path[home.size()] != '/')
    return std::nullopt;
  return home;
}

}  // namespace

std::vector<Account> system_accounts() {
  std::vector<Account> accounts;
  ::setpwent();
  while (passwd* pw = ::getpwent()) {
    // Entries without an absolute home are skipped.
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
    // A last line without a newline is still parsed. A trailing newline adds no empty line,
    // because start then equals the size and the loop ends.
    start = end + 1;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      size_t colon = line.find(':', from);
      // This splits on every colon and keeps empty fields, so "ann:x:1000:1000::/home/ann:/bin/sh"
      // gives seven fields with the home at index 5.
      fields.emplace_back(line.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    // A home of "/" holds nothing of its own, with a root before it or not.
    if (fields.size() < 7 || fields[5].size() < 2 || fields[5][0] != '/') continue;
    try {
      // std::stoul throws on a uid or gid field without leading digits, and the catch drops only
      // that line.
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
    auto home = home_holding(path, a.home);
    // The longest home wins: with homes /home and /home/ann, the path /home/ann/.x goes to the
    // second. On equal length the account listed first stays.
    if (home && (!best || home->size() > best->home.size())) {
      best = a;
      // The stored home is the trimmed one from home_holding, without trailing slashes.
      best->home = std::string(*home);
    }
  }
  return best;
}

std::optional<std::string> relative_to_home(std::string_view path, std::string_view home) {
  auto held = home_holding(path, home);
  if (!held) return std::nullopt;
  std::string_view relative = path.substr(held->size() + 1);
  // The <= bound also checks the piece after a trailing slash, so "a/" fails on its empty last
  // name, as do "a//b" and "a/../b".
  for (size_t start = 0; start <= relative.size();) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view name = relative.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    start = slash + 1;
  }
  return std::string(relative);
}

Result<FileRestore> restore_agent_config_file(int home, const std::string& relative,
                                              const std::optional<std::string>& original,
                                              const std::vector<std::string>& shim_paths) {
  FileRestore out;
  auto folder = open_config_folder(home, relative);
  if (!folder) {
    // Gone, or no folder on the way: nothing quor wrote is there.
    int code = folder.error().os_code();
    if (code == ENOENT || code == ENOTDIR) return out;
    return fail(std::move(folder).error());
  }
  // With a link on the way to the file, the link is reported and nothing is read.
  if (!folder->link.empty()) {
    out.link = folder->link;
    return out;
  }
  const int dir = folder->fd.get();
  const std::string& leaf = folder->leaf;

  for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
    auto found = read_leaf(dir, leaf);
    if (!found) return fail(std::move(found).error());
    if (found->link) {
      out.link = relative;
      return out;
    }
    // With no regular file at the name, the outcome is Unchanged.
    if (!found->file) return out;
    const auto& [bytes, st] = *found->file;
    AgentRestoreInput input{bytes, std::nullopt, shim_paths};
    if (original) input.original = *original;
    auto restored = restore_agent_config_text(input);
    if (!restored) return fail(std::move(restored).error());
    out.kind = restored->kind;
    if (restored->kind == AgentRestore::Kind::Unchanged) return out;

    // The staged copy takes the old file's owner, group and mode, so after the rename they are as
    // before.
    if (Status staged =
            write_staged_file(dir, kRestoreTempName, st.st_uid, st.st_gid, st.st_mode, restored->text);
        !staged)
      return fail(std::move(staged).error());
    // The agent may have saved meanwhile: then start over from its text.
    auto again = read_leaf(dir, leaf);
    // A failed reread counts as a change. So does a name that no longer holds a regular file, or
    // bytes that differ from the first read.
    bool unchanged = again && again->file && again->file->first == bytes;
    struct stat now{};
    // Equal bytes alone are not enough: the stat must also match the one taken at the first read.
    unchanged = unchanged && ::fstatat(dir, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_state(now, st);
    if (!unchanged) {
      ::unlinkat(dir, kRestoreTempName, 0);
      continue;
    }
    // Within one folder, renameat replaces the leaf in one step, so a reader sees either the old
    // file or the new one, never part of one.
    if (::renameat(dir, kRestoreTempName, dir, leaf.c_str()) != 0) {
      int err = errno;
      ::unlinkat(dir, kRestoreTempName, 0);
      return fail(Error::os(err));
    }
    (void)::fsync(dir);
    return out;
  }
  // This is reached only after every round saw the file change between its read and the rename.
  return fail(Error("the file kept changing while it was being restored"));
}

bool wrapped_behind_link(int home, const std::string& relative, const std::vector<std::string>& shim_paths) {
  // Unlike read_leaf, this open follows links to the file they lead to.
  UniqueFd fd(::openat(home, relative.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // One too large to judge is not let go as put back.
  auto bytes = read_all_fd(fd.get(), kMaxAgentConfigBytes);
  if (!bytes) return bytes.error().os_code() == EFBIG;
  auto restored = restore_agent_config_text({*bytes, std::nullopt, shim_paths});
  // A restore failure, such as the shim named in non-JSON text, counts as wrapped, like any text
  // that still has a shim entry.
  return !restored || restored->kind != AgentRestore::Kind::Unchanged;
}

}  // namespace quor
