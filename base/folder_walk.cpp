#include "base/folder_walk.h"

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
#include <string_view>
#include <vector>

#include "base/account_groups.h"
#include "base/owner_text.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace quor {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
// message reaches a terminal or a log.
std::string shown(const std::string& path) { return printable_text(path); }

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

class Walk {
 public:
  Walk(const std::string& path, const std::string& subject, const std::string& os_cause)
      : path_(path), subject_(subject), os_cause_(os_cause) {}

  Result<SafeFolder> run() {
    if (int err = start_at(path_.starts_with('/')); err != 0) return fail(os_error(err));
    std::deque<std::string> todo = components(path_);
    int links = 0;
    int turns = 0;
    while (!todo.empty()) {
      // A folder swapped again and again, or a path without end, is given up.
      if (++turns > 4096) return fail(os_error(ELOOP));
      std::string name = std::move(todo.front());
      todo.pop_front();
      if (name == ".") continue;
      // A folder that ".." leaves is passed through as much as one the path
      // goes into: swapped for a link, it would take the path elsewhere.
      if (auto unsafe = unsafe_ancestor(levels_.back())) return fail(std::move(*unsafe));
      if (name == ".." && levels_.size() > 1) {
        levels_.pop_back();
        continue;
      }
      SafeFolder& parent = levels_.back();
      std::string path = parent.path == "." ? name : path_join(parent.path, name);
      struct stat st{};
      if (::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail(os_error(errno));
        if (::mkdirat(parent.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
        todo.push_front(name);  // whatever stands there now is looked at again
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        // In a sticky folder the link's owner can still point it elsewhere
        // after this walk.
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
          return fail(Error(subject_ + " " + shown(path_) + " is reached through the link " + shown(path) +
                            ", which belongs to another account, " + account_text(st.st_uid)));
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(parent.fd.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return fail(os_error(errno));
        if (static_cast<size_t>(n) == target.size()) return fail(os_error(ENAMETOOLONG));
        target.resize(static_cast<size_t>(n));
        if (++links > kMaxLinks) return fail(os_error(ELOOP));
        std::deque<std::string> parts = components(target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
        if (target.starts_with('/'))
          if (int err = start_at(true); err != 0) return fail(os_error(err));
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return fail(os_error(EEXIST));
      UniqueFd fd(::openat(parent.fd.get(), name.c_str(), kDirFlags));
      if (!fd.valid() && (errno == ELOOP || errno == ENOTDIR)) {
        todo.push_front(name);  // changed since: looked at again
        continue;
      }
      if (!fd.valid()) return fail(os_error(errno));
      if (name == "..") levels_.back() = {std::move(fd), path};
      else levels_.push_back({std::move(fd), path});
    }
    return std::move(levels_.back());
  }

 private:
  int start_at(bool absolute) {
    levels_.clear();
    std::string at = absolute ? "/" : ".";
    levels_.push_back({UniqueFd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), at});
    return levels_.back().fd.valid() ? 0 : errno;
  }

  Error os_error(int err) const { return Error::os(err).with_cause(os_cause_); }

  // An account that can change a folder on the way could move the folder
  // away after this check and put its own in its place: only root's and
  // ours, closed to other accounts' writes unless sticky, will do.
  std::optional<Error> unsafe_ancestor(const SafeFolder& level) const {
    struct stat st{};
    if (::fstat(level.fd.get(), &st) != 0) return os_error(errno);
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
      return Error(subject_ + " " + shown(path_) + " lies in " + shown(level.path) +
                   ", which belongs to another account, " + account_text(st.st_uid));
    if (auto writers = other_writers(level.fd.get(), st))
      return Error(subject_ + " " + shown(path_) + " lies in " + shown(level.path) +
                   ", which other accounts can change (" + *writers + ")");
    return std::nullopt;
  }

  const std::string& path_;
  const std::string& subject_;
  const std::string& os_cause_;
  std::vector<SafeFolder> levels_;
};

}  // namespace

Result<SafeFolder> open_folder_safely(const std::string& path, const std::string& subject,
                                      const std::string& os_cause) {
  return Walk(path, subject, os_cause).run();
}

}  // namespace quor
