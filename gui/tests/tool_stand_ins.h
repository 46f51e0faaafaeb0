#pragma once
// Recording stand-ins for systemctl and launchctl: scripts in a folder that a
// test puts first in PATH (or names by path). Each run appends one line, the
// program's name followed by every argument in brackets, and exits with the
// status written for its subcommand (its first argument that does not start
// with "-"), else 0. Each prints a line to both output streams, so a test can
// tell whether they reached ours.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_home.h"

namespace quor::testing {

class ToolStandIns {
 public:
  ToolStandIns() {
    for (const char* name : {"systemctl", "launchctl"}) {
      std::string path = dir_ / name;
      std::ofstream(path) << "#!/bin/sh\n"
                             "dir=$(dirname \"$0\")\n"
                             "line=$(basename \"$0\")\n"
                             "sub=\n"
                             "for a in \"$@\"; do\n"
                             "  line=\"$line [$a]\"\n"
                             "  case $a in -*) ;; *) [ -z \"$sub\" ] && sub=$a ;; esac\n"
                             "done\n"
                             "printf '%s\\n' \"$line\" >> \"$dir/runs\"\n"
                             "echo \"stand-in output\"; echo \"stand-in errors\" >&2\n"
                             "[ -f \"$dir/exit-$sub\" ] && exit \"$(cat \"$dir/exit-$sub\")\"\n"
                             "exit 0\n";
      ::chmod(path.c_str(), 0755);
    }
  }

  const std::string& dir() const { return dir_.path(); }
  std::string path(const char* name) const { return dir_ / name; }
  void setExit(const std::string& subcommand, int status) const {
    std::ofstream(dir_ / ("exit-" + subcommand)) << status;
  }
  std::vector<std::string> runs() const {
    std::ifstream in(dir_ / "runs");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clearRuns() const { ::unlink((dir_ / "runs").c_str()); }

 private:
  TempDir dir_{"quor-tools"};
};

// Puts a folder first in PATH for the object's life.
class PathFirst {
 public:
  explicit PathFirst(const std::string& dir) : env_("PATH", dir + ":" + current()) {}

 private:
  static std::string current() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }
  ScopedEnv env_;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace quor::testing
