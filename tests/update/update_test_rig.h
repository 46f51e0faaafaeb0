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
// writes its arguments, one a line, to <name>.args; pkexec also the SHA-256 of
// the package it was given (its third argument) and exits with the chosen
// status.
class InstallStandIns {
 public:
  InstallStandIns();
  const std::string& dir() const { return dir_.path(); }
  void set_pkexec_status(int status);
  // The recorded arguments; empty when the program did not run.
  std::string args(const std::string& name) const { return read_all(dir_ / (name + ".args")); }
  std::string pkexec_sha256() const { return read_all(dir_ / "pkexec.sha256"); }

 private:
  TempDir dir_{"quor-update-standins"};
  ScopedEnv path_;
};

}  // namespace quor::testing
