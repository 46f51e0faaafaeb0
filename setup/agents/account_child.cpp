#include "setup/agents/account_child.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

bool become(const Account& account) {
  if (::geteuid() != 0 || account.uid == 0) return true;
  gid_t gid = account.gid;
  if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(account.uid, account.uid, account.uid) != 0)
    return false;
  // No way back to root, and no other process of the account may look inside.
  return ::setresuid(0, 0, 0) != 0 && ::prctl(PR_SET_DUMPABLE, 0) == 0;
}

}  // namespace

std::vector<std::string> run_as_account(const Account& account,
                                        const std::function<std::vector<std::string>()>& work) {
  std::vector<std::string> lines;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return lines;
  UniqueFd reader(fds[0]), writer(fds[1]);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return lines;
  if (pid == 0) {
    reader.reset();
    if (!become(account)) ::_exit(1);
    std::string out;
    for (const std::string& text : work()) out += text + "\n";
    ::_exit(write_all_fd(writer.get(), out) ? 0 : 1);
  }
  writer.reset();
  auto text = read_all_fd(reader.get());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!text || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quor
