#pragma once
// The temporary HOME, plus the few file and process helpers the audit and
// capture tests share.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor::audit_testing {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Runs `body` in `count` child processes that all start together once every
// one of them is ready; returns how many exited with status 0.
inline int run_processes_together(int count, const std::function<bool(int)>& body) {
  int go[2];
  if (::pipe(go) != 0) return 0;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      while (::read(go[0], &c, 1) < 0) {}  // returns 0 when the parent closes its end
      ::_exit(body(i) ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  int ok = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
  }
  return ok;
}

// Runs `body(worker, round)` in `count` child processes forked once. Each
// round starts in all of them together, once every one has finished the round
// before. Returns how many calls failed; a child that dies or a round that
// stalls for a minute counts as every remaining call failing.
inline int run_rounds_together(int count, int rounds, const std::function<bool(int, int)>& body) {
  std::vector<std::array<int, 2>> go(static_cast<size_t>(rounds));
  int done[2];
  if (::pipe(done) != 0) return count * rounds;
  for (auto& p : go)
    if (::pipe(p.data()) != 0) return count * rounds;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(done[0]);
      for (auto& p : go) ::close(p[1]);
      for (int r = 0; r < rounds; ++r) {
        char c;
        while (::read(go[static_cast<size_t>(r)][0], &c, 1) < 0) {}  // 0 once the parent closes its end
        char result = body(i, r) ? '1' : '0';
        while (::write(done[1], &result, 1) < 0) {}
      }
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(done[1]);
  for (auto& p : go) ::close(p[0]);
  int failed = (count - static_cast<int>(children.size())) * rounds;
  int reported = 0;
  for (int r = 0; r < rounds; ++r) {
    ::close(go[static_cast<size_t>(r)][1]);
    int pending = static_cast<int>(children.size());
    while (pending > 0) {
      pollfd pfd{done[0], POLLIN, 0};
      char result;
      if (::poll(&pfd, 1, 60000) <= 0 || ::read(done[0], &result, 1) != 1) break;
      if (result != '1') ++failed;
      --pending;
      ++reported;
    }
    if (pending > 0) {
      for (int k = r + 1; k < rounds; ++k) ::close(go[static_cast<size_t>(k)][1]);
      for (pid_t pid : children) ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(done[0]);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  return failed + static_cast<int>(children.size()) * rounds - reported;
}

}  // namespace quor::audit_testing
