#pragma once
// A fresh temporary directory set as HOME for one test, restored afterwards,
// plus the few file and process helpers the audit and capture tests share.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor::audit_testing {

class ScratchHome {
 public:
  ScratchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quor-audit-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    if (const char* old = std::getenv("HOME")) saved_home_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~ScratchHome() {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1); else ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::string& path() const { return dir_; }
  std::string quor() const { return dir_ + "/.quor"; }

 private:
  std::string dir_;
  std::optional<std::string> saved_home_;
};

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

}  // namespace quor::audit_testing
