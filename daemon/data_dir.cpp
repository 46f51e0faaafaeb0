#include "daemon/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/folder_walk.h"
#include "base/log.h"
#include "base/owner_text.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A path in a message: its names may come from another account, and the
// message reaches a terminal or the journal.
std::string shown(const std::string& path) { return printable_text(path); }

Error creating(const std::string& data_dir, int err) {
  return Error::os(err).with_cause("creating the data directory " + shown(data_dir));
}

Error not_ours(const std::string& dir, uid_t owner) {
  return Error("the data folder " + shown(dir) + " belongs to another account, " + account_text(owner) +
               "; the daemon writes only into a folder of its own");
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
  auto data = open_folder_safely(data_dir, "the data folder", "creating the data directory " + shown(data_dir));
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
