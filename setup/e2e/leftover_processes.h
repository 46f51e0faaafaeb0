#pragma once
// The gateway that setup starts keeps running by design; a test ends it, and
// anything else its programs left, by the fake gateway folder named in their
// environment.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quor::testing {

inline void end_processes_of(const std::string& state_dir) {
  const std::string marker = "QUOR_FAKE_GATEWAY_DIR=" + state_dir + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string environ = '\0' + s.str();
    if (environ.find('\0' + marker) != std::string::npos) ::kill(pid, SIGTERM);
  }
}

}  // namespace quor::testing
