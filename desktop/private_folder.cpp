#include "desktop/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/folder_walk.h"
#include "base/owner_text.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace quor {

Status make_private_folder(const std::string& given) {
  // Names in a path may come from another account and end up in a log line.
  std::string shown = printable_text(given);
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string parent = parent_path(path);
  std::string name = path.substr(parent.size() + (parent == "/" ? 0 : 1));
  if (!path.starts_with('/') || parent.empty() || !is_single_path_component(name))
    return fail(Error("the folder " + shown + " is not an absolute path of a folder"));

  // Whoever can change any folder on the way could swap ours after the
  // check, and the folder is handed on by name.
  std::string doing = "making the folder " + shown + " private";
  auto folder = open_folder_safely(path, "the folder", doing);
  if (!folder && folder.error().os_code() == EEXIST)
    return fail(Error("the folder " + shown + " is not private: it, or a name on the way to it, is no folder"));
  if (!folder) return fail(std::move(folder).error());
  struct stat st{};
  if (::fstat(folder->fd.get(), &st) != 0) return fail(Error::os(errno).with_cause(doing));
  if (st.st_uid != ::geteuid())
    return fail(Error("the folder " + shown + " is not private: it belongs to another account, " +
                      account_text(st.st_uid)));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder->fd.get(), 0700) != 0)
    return fail(Error::os(errno).with_cause(doing));
  return {};
}

}  // namespace quor
