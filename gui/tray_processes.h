#pragma once
// Ending the old tray program: only this user's processes whose executable is
// exactly the tray program of the application folder. A command line that
// merely mentions the tray's path (an editor, a shell, a grep) is never
// matched, which is what `pkill -f` would do.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quor {

struct ProcessEntry {
  pid_t pid = 0;
  uid_t uid = 0;           // the real user id
  std::string executable;  // what the system names as the running program
};

// Whether a process runs `program`: its executable is that path, or that path
// replaced on disk since the process started (the system then adds
// " (deleted)").
bool runsProgram(const ProcessEntry& process, std::string_view program);

// The processes among `processes` that belong to `uid`, run one of `programs`
// and are not `self`.
std::vector<pid_t> processesToEnd(const std::vector<ProcessEntry>& processes, uid_t uid,
                                  const std::vector<std::string>& programs, pid_t self);

// This system's processes whose executable can be read (Linux: /proc).
std::vector<ProcessEntry> listProcesses();

// Sends SIGTERM to this user's processes that run `program` (the path as
// given and, when it exists, its resolved form). Returns how many were sent
// the signal.
int endProgramProcesses(const std::string& program);

}  // namespace quor
