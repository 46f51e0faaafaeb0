#include "daemon/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/paths.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

// Takes group and other access from a folder of ours. The data folder itself
// may be a link the user configured; below it, a link is not followed.
void make_private(const std::string& dir, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(dir.c_str(), flags));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || (st.st_mode & 077) == 0) return;
  if (st.st_uid != ::geteuid()) {
    log_event(LogLevel::Warn, kTarget, "data folder of another account is open to others, left as it is",
              {{"path", dir}, {"owner", static_cast<uint64_t>(st.st_uid)}});
    return;
  }
  if (::fchmod(fd.get(), st.st_mode & 0700) != 0) {
    log_event(LogLevel::Warn, kTarget, "data folder could not be made private",
              {{"path", dir}, {"error", Error::os(errno).message()}});
    return;
  }
  log_event(LogLevel::Info, kTarget, "data folder made private", {{"path", dir}});
}

}  // namespace

Status prepare_data_dir(const std::string& data_dir) {
  // The mode is given whole to mkdir; a umask can only narrow it further.
  for (const char* sub : {"audit", "policy"}) {
    std::string dir = path_join(data_dir, sub);
    if (int err = create_directories(dir, 0700); err != 0) {
      return fail(Error::os(err).with_cause("creating the data directory " + dir));
    }
  }
  make_private(data_dir, /*follow_link=*/true);
  for (const char* sub : {"audit", "policy"}) make_private(path_join(data_dir, sub), /*follow_link=*/false);
  return {};
}

}  // namespace quor
