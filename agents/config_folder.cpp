/*
 * Walks a relative path below an open root one component at a time, using openat with O_NOFOLLOW.
 * The walk returns either an open descriptor of the folder that holds the last component together
 * with that component's name, or, when a folder on the way is a symbolic link, the path up to that
 * link and no descriptor. open_folder_below appends "/." so that the target folder is itself
 * walked as a folder.
 */
#include "agents/config_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quor {

Result<ConfigFolder> open_config_folder(int root, std::string_view relative) {
  std::vector<std::string> parts;
  // Empty components from leading, doubled or trailing slashes are dropped. For example, "a//b/"
  // gives {"a", "b"}.
  for (size_t start = 0; start <= relative.size();) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) parts.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return fail(Error::os(EINVAL));
  ConfigFolder out;
  // The root is duplicated so that moving down the walk never closes the caller's descriptor.
  out.fd = UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!out.fd.valid()) return fail(Error::os(errno));
  std::string walked;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walked = walked.empty() ? parts[i] : walked + "/" + parts[i];
    struct stat st{};
    if (::fstatat(out.fd.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::os(errno));
    if (!S_ISLNK(st.st_mode)) {
      UniqueFd next(::openat(out.fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.valid()) {
        out.fd = std::move(next);
        continue;
      }
      // ELOOP here means the name became a link after the fstatat check, so it is reported like a
      // link.
      if (errno != ELOOP) return fail(Error::os(errno));
    }
    out.fd.reset();
    out.link = walked;
    return out;
  }
  out.leaf = parts.back();
  return out;
}

Result<UniqueFd> open_folder_below(int root, std::string_view relative) {
  // The folder itself is walked as one on the way to its entry ".".
  auto folder = open_config_folder(root, std::string(relative) + "/.");
  if (!folder) return fail(std::move(folder).error());
  if (!folder->link.empty()) return fail(Error::os(ELOOP));
  return std::move(folder->fd);
}

}  // namespace quor
