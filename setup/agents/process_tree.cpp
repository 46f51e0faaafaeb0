#include "setup/agents/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quor {
namespace {

std::optional<pid_t> number(std::string_view text) {
  pid_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The parent named in /proc/<pid>/stat; the name before it may hold any byte
// but ends at the last ')'.
std::optional<pid_t> parent_of(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view stat(buf, static_cast<size_t>(n));
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  std::string_view rest = stat.substr(close + 4);  // past ") S "
  return number(rest.substr(0, rest.find(' ')));
}

std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parents;
  while (dirent* entry = ::readdir(proc)) {
    auto pid = number(entry->d_name);
    if (!pid) continue;
    if (auto parent = parent_of(*pid)) parents[*pid] = *parent;
  }
  ::closedir(proc);
  return parents;
}

std::set<pid_t> descendants_of(pid_t ancestor, const std::map<pid_t, pid_t>& parents) {
  std::multimap<pid_t, pid_t> children;
  for (auto [pid, parent] : parents) children.emplace(parent, pid);
  std::set<pid_t> below;
  std::vector<pid_t> todo{ancestor};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it)
      if (below.insert(it->second).second) todo.push_back(it->second);
  }
  return below;
}

// Through the system calls: the header of our C library lacks C++ linkage.
int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void kill_process(int process) { ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0); }

void reap_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

bool end_descendants(std::chrono::milliseconds patience) {
  const pid_t self = ::getpid();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    reap_children();
    std::set<pid_t> below = descendants_of(self, process_parents());
    if (below.empty()) return true;
    for (pid_t pid : below) {
      // A pid read from /proc may have been reused since: the signal goes
      // through a descriptor of the process, and only while it is still below.
      UniqueFd process(open_process(pid));
      if (!process.valid()) continue;
      auto parent = parent_of(pid);
      if (parent && (*parent == self || below.count(*parent) != 0))
        kill_process(process.get());
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quor
