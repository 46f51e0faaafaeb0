#include "desktop/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/owner_text.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quor {

namespace {

// Names in a path may come from another account and end up in a log line.
std::string shown(const std::string& path) { return printable_text(path); }

Status refused(const std::string& path, const std::string& why) {
  return fail(Error("the folder " + shown(path) + " is not private: " + why));
}

Status os_failure(const std::string& path, int err, const std::string& doing) {
  return fail(Error::os(err, doing + " " + shown(path)));
}

}  // namespace

Status make_private_folder(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string parent = parent_path(path);
  std::string name = path.substr(parent.size() + (parent == "/" ? 0 : 1));
  if (!path.starts_with('/') || parent.empty() || !is_single_path_component(name))
    return fail(Error("the folder " + shown(given) + " is not an absolute path of a folder"));

  // Missing parents are ours alone too, as the XDG folders should be.
  if (int err = create_directories(parent, 0700); err != 0) return os_failure(parent, err, "could not create");
  UniqueFd above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!above.valid()) return os_failure(parent, errno, "could not open");
  struct stat st{};
  if (::fstat(above.get(), &st) != 0) return os_failure(parent, errno, "could not read");
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return refused(path, "it lies in " + shown(parent) + ", which belongs to another account, " +
                             account_text(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return refused(path, "it lies in " + shown(parent) + ", which other accounts can change (mode " +
                             mode_text(st.st_mode) + ")");

  if (::mkdirat(above.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return os_failure(path, errno, "could not create");
  UniqueFd folder(::openat(above.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    int err = errno;
    struct stat link{};
    if (::fstatat(above.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
      return os_failure(path, errno, "could not read");
    if (!S_ISLNK(link.st_mode)) {
      if (!S_ISDIR(link.st_mode)) return refused(path, "it is no folder");
      return os_failure(path, err, "could not open");
    }
    if (link.st_uid != ::geteuid())
      return refused(path, "it is a link of another account, " + account_text(link.st_uid));
    folder.reset(::openat(above.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return os_failure(path, errno, "could not open the folder linked at");
  }
  if (::fstat(folder.get(), &st) != 0) return os_failure(path, errno, "could not read");
  if (st.st_uid != ::geteuid())
    return refused(path, "it belongs to another account, " + account_text(st.st_uid));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
    return os_failure(path, errno, "could not make private");
  return {};
}

}  // namespace quor
