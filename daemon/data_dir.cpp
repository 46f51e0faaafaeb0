#include "daemon/data_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/owner_text.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "daemon/account_groups.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";
// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder on the way to the data folder, open.
struct Level {
  UniqueFd fd;
  std::string path;
};

std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A path in a message: its names may come from another account, and the
// message reaches a terminal or the journal.
std::string shown(const std::string& path) { return printable_text(path); }

Error creating(const std::string& data_dir, int err) {
  return Error::os(err).with_cause("creating the data directory " + shown(data_dir));
}

// Extended entries of a folder's access list let accounts outside its group
// write it; its group bits then only cap them.
bool has_access_list(int fd) {
#if defined(__linux__)
  if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
#else
  (void)fd;
  return true;  // not read here: taken as there
#endif
}

std::string group_text(gid_t gid) {
  std::string text = "gid " + std::to_string(gid);
  if (const group* g = ::getgrgid(gid)) return shown(g->gr_name) + " (" + text + ")";
  return text;
}

// Who else can write the folder, in words; none when nobody can.
std::optional<std::string> other_writers(int fd, const struct stat& st) {
  mode_t mode = st.st_mode;
  // In a sticky folder others may add entries but not move ours.
  if ((mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & S_ISVTX) != 0) return std::nullopt;
  std::string shown_mode = "mode " + mode_text(mode);
  if ((mode & S_IWOTH) != 0) return shown_mode;
  if (has_access_list(fd)) return shown_mode + " and an access list";
  // A private group of the account's own (umask 002) changes nothing.
  if (group_has_other_accounts(st.st_gid, ::geteuid()))
    return shown_mode + ", and its group " + group_text(st.st_gid) + " holds other accounts";
  return std::nullopt;
}

// An account that can change a folder on the way could move the data folder
// away after this check and put its own in its place: only root's and ours,
// closed to other accounts' writes unless sticky, will do.
std::optional<Error> unsafe_ancestor(const Level& level, const std::string& data_dir) {
  struct stat st{};
  if (::fstat(level.fd.get(), &st) != 0) return creating(data_dir, errno);
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return Error("the data folder " + shown(data_dir) + " lies in " + shown(level.path) +
                 ", which belongs to another account, " + account_text(st.st_uid));
  if (auto writers = other_writers(level.fd.get(), st))
    return Error("the data folder " + shown(data_dir) + " lies in " + shown(level.path) +
                 ", which other accounts can change (" + *writers + ")");
  return std::nullopt;
}

Error not_ours(const std::string& dir, uid_t owner) {
  return Error("the data folder " + shown(dir) + " belongs to another account, " + account_text(owner) +
               "; the daemon writes only into a folder of its own");
}

// Opens the data folder one folder at a time, each on the descriptor of the
// one above it and never through a link: a link is read and its target
// walked the same way. Missing folders are made, mode 0700, only in folders
// that passed the check above.
Result<Level> open_data_folder(const std::string& data_dir) {
  std::vector<Level> levels;
  auto start_at = [&levels](bool absolute) {
    levels.clear();
    std::string at = absolute ? "/" : ".";
    levels.push_back({UniqueFd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), at});
    return levels.back().fd.valid() ? 0 : errno;
  };
  if (int err = start_at(data_dir.starts_with('/')); err != 0) return fail(creating(data_dir, err));
  std::deque<std::string> todo = components(data_dir);
  int links = 0;
  int turns = 0;
  while (!todo.empty()) {
    // A folder swapped again and again, or a path without end, is given up.
    if (++turns > 4096) return fail(creating(data_dir, ELOOP));
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    // A folder that ".." leaves is passed through as much as one the path
    // goes into: swapped for a link, it would take the path elsewhere.
    if (auto unsafe = unsafe_ancestor(levels.back(), data_dir)) return fail(std::move(*unsafe));
    if (name == ".." && levels.size() > 1) {
      levels.pop_back();
      continue;
    }
    Level& parent = levels.back();
    std::string path = parent.path == "." ? name : path_join(parent.path, name);
    struct stat st{};
    if (::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(creating(data_dir, errno));
      if (::mkdirat(parent.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(creating(data_dir, errno));
      todo.push_front(name);  // whatever stands there now is looked at again
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // In a sticky folder the link's owner can still point it elsewhere
      // after this walk.
      if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return fail(Error("the data folder " + shown(data_dir) + " is reached through the link " + shown(path) +
                          ", which belongs to another account, " + account_text(st.st_uid)));
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(parent.fd.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return fail(creating(data_dir, errno));
      if (static_cast<size_t>(n) == target.size()) return fail(creating(data_dir, ENAMETOOLONG));
      target.resize(static_cast<size_t>(n));
      if (++links > kMaxLinks) return fail(creating(data_dir, ELOOP));
      std::deque<std::string> parts = components(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (target.starts_with('/'))
        if (int err = start_at(true); err != 0) return fail(creating(data_dir, err));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(creating(data_dir, EEXIST));
    UniqueFd fd(::openat(parent.fd.get(), name.c_str(), kDirFlags));
    if (!fd.valid() && (errno == ELOOP || errno == ENOTDIR)) {
      todo.push_front(name);  // changed since: looked at again
      continue;
    }
    if (!fd.valid()) return fail(creating(data_dir, errno));
    if (name == "..") levels.back() = {std::move(fd), path};
    else levels.push_back({std::move(fd), path});
  }
  return std::move(levels.back());
}

// Takes group and other access from a folder of ours.
void make_private(int fd, const struct stat& st, const std::string& dir) {
  if ((st.st_mode & 077) == 0) return;
  if (::fchmod(fd, st.st_mode & 0700) != 0) {
    log_event(LogLevel::Warn, kTarget, "data folder could not be made private",
              {{"path", dir}, {"error", Error::os(errno).message()}});
    return;
  }
  log_event(LogLevel::Info, kTarget, "data folder made private", {{"path", dir}});
}

// The folder `name` below the data folder: made when missing, never a link.
Status prepare_below(int data_fd, const std::string& data_dir, const char* name) {
  std::string dir = path_join(data_dir, name);
  if (::mkdirat(data_fd, name, 0700) != 0 && errno != EEXIST) return fail(creating(dir, errno));
  UniqueFd fd(::openat(data_fd, name, kDirFlags));
  struct stat st{};
  if (!fd.valid() && (errno == ELOOP || errno == ENOTDIR)) {
    if (::fstatat(data_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return fail(
          Error("the data folder " + shown(dir) + " is a link; the daemon writes only into a folder of its own"));
    return fail(creating(dir, EEXIST));
  }
  if (!fd.valid()) return fail(creating(dir, errno));
  if (::fstat(fd.get(), &st) != 0) return fail(creating(dir, errno));
  if (st.st_uid != ::geteuid()) return fail(not_ours(dir, st.st_uid));
  make_private(fd.get(), st, dir);
  return {};
}

}  // namespace

Result<UniqueFd> prepare_data_dir(const std::string& data_dir) {
  auto data = open_data_folder(data_dir);
  if (!data) return fail(std::move(data).error());
  struct stat st{};
  if (::fstat(data->fd.get(), &st) != 0) return fail(creating(data_dir, errno));
  if (st.st_uid != ::geteuid()) {
    std::string shown = data->path == data_dir ? data_dir : data_dir + " (" + data->path + ")";
    return fail(not_ours(shown, st.st_uid));
  }
  // Closed first, so that nobody else puts anything in it from now on. The
  // mode is given whole to mkdir; a umask can only narrow it further.
  make_private(data->fd.get(), st, data_dir);
  for (const char* sub : {"audit", "policy"})
    if (Status made = prepare_below(data->fd.get(), data_dir, sub); !made) return fail(std::move(made).error());
  return std::move(data->fd);
}

}  // namespace quor
