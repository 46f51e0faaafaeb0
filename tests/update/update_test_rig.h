#pragma once
// What the update tests run against: an HTTPS server on loopback with a test
// certificate authority made at test time (openssl), and stand-ins on PATH for
// pkexec, xdg-open and systemctl that record how they were run.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/process.h"
#include "base/testing/temp_home.h"

namespace quor::testing {

std::string read_all(const std::string& path);
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Serves the files of root() on 127.0.0.1 with a certificate for 127.0.0.1
// signed by a fresh CA; a path without a file gets 404 with a body. Every
// request line is recorded.
class UpdateTestServer {
 public:
  UpdateTestServer();
  ~UpdateTestServer();
  UpdateTestServer(const UpdateTestServer&) = delete;
  UpdateTestServer& operator=(const UpdateTestServer&) = delete;

  std::string host() const { return "127.0.0.1:" + port_; }
  std::string ca_file() const { return dir_.path() + "/ca.pem"; }
  std::string root() const { return dir_.path() + "/root"; }
  std::string request_log() const { return dir_.path() + "/requests"; }
  void put(const std::string& path, std::string_view bytes);
  // "GET /path HTTP/1.1" lines, one per request.
  std::string requests() const { return read_all(request_log()); }

 private:
  TempDir dir_{"quor-update-server"};
  ChildProcess server_;
  std::string port_;
};

// pkexec, xdg-open and systemctl first on PATH for the object's life. Each
// writes its arguments, one a line, to <name>.args. pkexec then runs its
// command with PKEXEC_UID set, as pkexec does (the root side's test build, whose dpkg stand-in records its
// arguments and the SHA-256 of the file it was given) and exits with its
// status, or exits with a chosen status without running it.
class InstallStandIns {
 public:
  InstallStandIns();
  const std::string& dir() const { return dir_.path(); }
  // Where the root side's test build is linked; its private folders go to
  // work_dir().
  std::string install_program() const { return dir_ / "quor-update-install"; }
  std::string work_dir() const { return dir_ / "work"; }
  // pkexec exits with `status` and runs nothing.
  void set_pkexec_status(int status);
  // pkexec overwrites the package it names before it runs the command, as
  // another program of the user's can while the password prompt waits.
  void replace_package_before_install(std::string_view bytes);
  // The recorded arguments; empty when the program did not run.
  std::string args(const std::string& name) const { return read_all(dir_ / (name + ".args")); }
  // The SHA-256 of the file that dpkg was given, with a line feed.
  std::string dpkg_sha256() const { return read_all(dir_ / "dpkg.sha256"); }

 private:
  TempDir dir_{"quor-update-standins"};
  ScopedEnv path_;
  ScopedEnv work_;
  ScopedEnv dpkg_;
};

}  // namespace quor::testing
