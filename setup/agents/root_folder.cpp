/*
 * Opens folders and files below a base folder one name at a time through descriptors, refusing any
 * step that is a link, a "..", or a folder not owned by the effective user or open to group or
 * other writes. read_root_file opens everything up to the last slash with open_root_folder, then
 * holds the file itself to the same owner rule and reads at most 1 MiB of it.
 */
#include "setup/agents/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_read.h"

namespace quor {

namespace {

bool ours_alone(int fd) {
  struct stat st{};
  // The mask 022 is the group- and other-write bits: an owned folder with mode 0755 passes, one
  // with 0775 fails.
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

Result<UniqueFd> open_root_folder(std::string_view base, std::string_view path) {
  std::string top(base.empty() ? "/" : base);
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  std::string_view rest = path;
  if (top != "/") {
    // With base "/r", "/r" and "/r/etc" are accepted, but "/rx/etc" gives EPERM because the byte
    // after the base is no slash.
    if (!rest.starts_with(top) || (rest.size() > top.size() && rest[top.size()] != '/'))
      return fail(Error::os(EPERM));
    rest.remove_prefix(top.size());
  }
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(Error::os(errno));
  if (!ours_alone(dir.get())) return fail(Error::os(EPERM));
  // The loop also runs once with start equal to the size, so a path equal to the base yields only
  // an empty name and returns the base's own descriptor.
  for (size_t start = 0; start <= rest.size();) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string name(rest.substr(start, slash - start));
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return fail(Error::os(EPERM));
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(Error::os(errno));
    if (!ours_alone(next.get())) return fail(Error::os(EPERM));
    dir = std::move(next);
  }
  return dir;
}

Result<std::string> read_root_file(std::string_view base, std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return fail(Error::os(EINVAL));
  auto dir = open_root_folder(base, path.substr(0, slash));
  if (!dir) return fail(std::move(dir).error());
  std::string name(path.substr(slash + 1));
  auto fd = open_regular_file_at(dir->get(), name);
  if (!fd) return fail(std::move(fd).error());
  if (!ours_alone(fd->get())) return fail(Error::os(EPERM));
  return read_all_fd(fd->get(), size_t{1} << 20);
}

}  // namespace quor
