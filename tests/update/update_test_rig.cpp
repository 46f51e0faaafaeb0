#include "tests/update/update_test_rig.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/run_program.h"

namespace quor::testing {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  // The stream is a temporary, so the bytes are flushed and the file closed before chmod sets the
  // mode whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

UpdateTestServer::UpdateTestServer() {
  const std::string d = dir_.path();
  write_file(d + "/ext", "subjectAltName=IP:127.0.0.1\n");
  // A self-signed CA valid two days; EXPECT rather than ASSERT, so a failing openssl step is
  // reported and construction goes on.
  EXPECT_EQ(run_program_status({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", d + "/ca.key", "-out", ca_file(), "-days", "2", "-subj",
                                "/CN=quor update test CA"}),
            0);
  EXPECT_EQ(run_program_status({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}),
            0);
  EXPECT_EQ(run_program_status({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca_file(), "-CAkey",
                                d + "/ca.key", "-set_serial", "1", "-days", "2", "-extfile", d + "/ext", "-out",
                                d + "/server.pem"}),
            0);
  fs::create_directories(root());
  SpawnOptions options;
  options.argv = {"/usr/bin/python3", QUOR_UPDATE_HTTPS_SERVER, root(), d + "/server.pem", d + "/server.key",
                  d + "/port", request_log()};
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return;
  server_ = std::move(*child);
  // Waits up to 30 s, checking every 10 ms, for the server to write its port file; past the limit
  // port_ stays empty and the expectation below fails.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(d + "/port") && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  port_ = read_all(d + "/port");
  EXPECT_FALSE(port_.empty()) << "the HTTPS server did not start";
}

// The body runs before any member is destroyed, so the server is stopped and reaped before dir_
// and its files go away.
UpdateTestServer::~UpdateTestServer() {
  if (server_.pid() > 0) {
    ::kill(server_.pid(), SIGTERM);
    server_.wait();
  }
}

// `path` is appended to root() as is and so should start with '/'; e.g. put("/a/b.deb", x) creates
// root()/a and writes root()/a/b.deb.
void UpdateTestServer::put(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(root() + path).parent_path());
  write_file(root() + path, bytes);
}

InstallStandIns::InstallStandIns()
    : path_("PATH", dir_.path() + ":/usr/bin:/bin"),
      work_("QUOR_TEST_INSTALL_WORK", dir_ / "work"),
      dpkg_("QUOR_TEST_DPKG", dir_ / "dpkg") {
  // create_directory follows the umask, so the mode is narrowed to 0700 afterwards.
  fs::create_directory(work_dir());
  ::chmod(work_dir().c_str(), 0700);
  fs::create_symlink(QUOR_UPDATE_INSTALL_TESTING, install_program());
  // Arguments go to a temporary file that is then renamed, so a reader never sees half a list. A
  // pkexec.status file makes it exit before running anything; a replacement file overwrites $2,
  // the first argument after the program, before the program runs.
  write_file(dir_ / "pkexec",
             "#!/bin/sh\n"
             "d=\"$(dirname \"$0\")\"\n"
             "printf '%s\\n' \"$@\" > \"$d/pkexec.args.tmp\" && mv \"$d/pkexec.args.tmp\" \"$d/pkexec.args\"\n"
             "[ -f \"$d/pkexec.status\" ] && exit $(cat \"$d/pkexec.status\")\n"
             "[ -f \"$d/replacement\" ] && cat \"$d/replacement\" > \"$2\"\n"
             "PKEXEC_UID=$(id -u) exec \"$@\"\n",
             0755);
  // Records the SHA-256 of its third argument and its arguments, then exits without installing
  // anything.
  write_file(dir_ / "dpkg",
             "#!/bin/sh\n"
             "d=\"$(dirname \"$0\")\"\n"
             "sha256sum < \"$3\" | cut -d' ' -f1 > \"$d/dpkg.sha256\"\n"
             "printf '%s\\n' \"$@\" > \"$d/dpkg.args\"\n",
             0755);
  for (std::string name : {"xdg-open", "systemctl"})
    write_file(dir_ / name,
               "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/" + name + ".args.tmp\" && mv \"$d/" +
                   name + ".args.tmp\" \"$d/" + name + ".args\"\n",
               0755);
}

void InstallStandIns::set_pkexec_status(int status) { write_file(dir_ / "pkexec.status", std::to_string(status)); }

void InstallStandIns::replace_package_before_install(std::string_view bytes) { write_file(dir_ / "replacement", bytes); }

}  // namespace quor::testing
