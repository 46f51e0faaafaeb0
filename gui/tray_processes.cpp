/*
 * Finds processes of the calling user through /proc whose executable link names the tray program,
 * and sends each one SIGTERM. listProcesses collects the pid, real uid and executable of every
 * readable process, and processesToEnd filters them. endProgramProcesses matches the given and
 * resolved paths, then holds each match by pidfd and reads it again before signalling.
 */
#include "gui/tray_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <climits>
#include <cstdlib>
#include <optional>

#include "base/file_read.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

constexpr std::string_view kDeleted = " (deleted)";

// Only non-empty, all-digit names pass, so "." and ".." are skipped; values above INT_MAX give
// nothing.
std::optional<pid_t> parsePid(const char* name) {
  if (!*name) return std::nullopt;
  long value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

std::optional<std::string> executableOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator, and a result that fills the whole buffer may be cut short, so it
  // is refused.
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> realUidOf(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/status", FileReadOptions{true, 64 * 1024});
  if (!text) return std::nullopt;
  size_t at = text->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  // Skipping the 5 characters of "\nUid:" leaves strtoul at the real id, the first on the line;
  // strtoul skips the whitespace before it.
  const char* p = text->c_str() + at + 5;
  char* end = nullptr;
  unsigned long uid = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<uid_t>(uid);
}

std::optional<ProcessEntry> readProcess(pid_t pid) {
  auto exe = executableOf(pid);
  if (!exe) return std::nullopt;
  auto uid = realUidOf(pid);
  if (!uid) return std::nullopt;
  return ProcessEntry{pid, *uid, std::move(*exe)};
}

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Signals the process the descriptor holds; without one, the pid.
bool terminate(int pidfd, pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
  if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
#else
  (void)pidfd;
#endif
  return ::kill(pid, SIGTERM) == 0;
}

}  // namespace

bool runsProgram(const ProcessEntry& process, std::string_view program) {
  std::string_view exe = process.executable;
  if (exe == program) return true;
  // Example: "/opt/q/tray" (11 characters) matches "/opt/q/tray (deleted)" (21). The length check
  // stops "/opt/q/tray2 (deleted)" from matching.
  return exe.size() == program.size() + kDeleted.size() && exe.starts_with(program) && exe.ends_with(kDeleted);
}

std::vector<pid_t> processesToEnd(const std::vector<ProcessEntry>& processes, uid_t uid,
                                  const std::vector<std::string>& programs, pid_t self) {
  std::vector<pid_t> out;
  for (const ProcessEntry& p : processes) {
    if (p.uid != uid || p.pid == self) continue;
    for (const std::string& program : programs) {
      // Empty paths are skipped. The break keeps a process that matches both the given and the
      // resolved path from being listed twice.
      if (!program.empty() && runsProgram(p, program)) {
        out.push_back(p.pid);
        break;
      }
    }
  }
  return out;
}

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parsePid(entry->d_name);
    if (!pid) continue;
    // Processes of others usually hide their executable; those are skipped.
    if (auto process = readProcess(*pid)) out.push_back(std::move(*process));
  }
  ::closedir(dir);
  return out;
}

int endProgramProcesses(const std::string& program) {
  std::vector<std::string> programs{program};
  // realpath allocates the result, which is freed here. It is added only when it differs from the
  // given path.
  if (char* resolved = ::realpath(program.c_str(), nullptr)) {
    if (program != resolved) programs.emplace_back(resolved);
    std::free(resolved);
  }
  uid_t uid = ::getuid();
  int ended = 0;
  for (pid_t pid : processesToEnd(listProcesses(), uid, programs, ::getpid())) {
    // Hold the process, then look again: a pid that was reused in between
    // is not the one we matched.
    UniqueFd pidfd(openPidfd(pid));
    auto again = readProcess(pid);
    // A process that is gone or no longer matches is skipped. Otherwise the signal goes through
    // the pidfd when one was opened.
    if (!again || processesToEnd({*again}, uid, programs, ::getpid()).empty()) continue;
    if (terminate(pidfd.get(), pid)) ++ended;
  }
  return ended;
}

}  // namespace quor
