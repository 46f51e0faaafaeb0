// The login files read by what reads them at login: the autostart entry by
// GLib's desktop-entry launcher (what a GNOME or Xfce session uses), the
// gateway's unit by systemd's own checker. Both with paths that need every
// escape the files have.
#include <gio/gdesktopappinfo.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/process.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_home.h"
#include "base/unique_fd.h"
#include "gui/launch_agent_files.h"

namespace quor {
namespace {

using testing::TempDir;

// Creates the parent folders, then marks the script 0755 so the launcher can execute it.
void writeProgram(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

TEST(LoginFiles, TheAutostartEntryRunsQuorSetupFromAnAwkwardFolder) {
  testing::TempHome home;
  TempDir root{"quor-login"};
  // Each folder name carries characters that desktop-entry Exec parsing or shell quoting treat
  // specially: space, double quote, dollar, backtick, backslash, ampersand, angle brackets, single
  // quote and semicolon.
  for (std::string name : {"plain", "a b", "q\"uote", "d$ollar", "b`tick`", "back\\slash", "a&b<c>'d;e"}) {
    std::string app = root / name;
    std::string ran = root / "ran";
    ::unlink(ran.c_str());
    // The script records its own path ($0) and its argument count, so the expected text proves the
    // exact path ran with no extra arguments.
    writeProgram(app + "/bin/quor-setup", "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + ran + "'\n");
    auto entry = appAutostartEntry(app);
    ASSERT_TRUE(entry) << name;
    std::string file = root / "com.quor.gui.desktop";
    std::ofstream(file) << *entry;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << name;
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << name;
    if (error) g_error_free(error);
    g_object_unref(info);
    // Launching returns before the program has run, so this polls for the record for up to five
    // seconds.
    testing::eventually([&] { return std::filesystem::exists(ran); }, std::chrono::seconds(5));
    // The file can appear before printf has finished writing; the short pause lets the write
    // complete before reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto text = read_file(ran);
    ASSERT_TRUE(text) << name << " did not run";
    EXPECT_EQ(*text, app + "/bin/quor-setup|0") << name;
  }
}

TEST(LoginFiles, SystemdAcceptsTheUnitWithAnAwkwardGatewayPath) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "no systemd-analyze";
  TempDir root{"quor-unit"};
  // Space, ampersand, angle brackets, a dollar and systemd's %i specifier: each must be escaped in
  // the unit for systemd to find this exact file.
  std::string quor = root / "a b&c<d> $x %i/quor";
  writeProgram(quor, "#!/bin/sh\n");
  auto unit = gatewayUnit(quor);
  ASSERT_TRUE(unit);
  std::string file = root / "com.quor.gateway.service";
  std::ofstream(file) << *unit;

  std::string out = root / "out";
  // Both stdout and stderr go to one file, so any warning makes `said` non-empty and fails the
  // last check.
  UniqueFd sink(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  SpawnOptions options;
  options.argv = {"/usr/bin/systemd-analyze", "verify", "--man=no", file};
  options.pipe_stdin = false;
  options.stdout_fd = sink.get();
  options.stderr_fd = sink.get();
  auto child = spawn_process(options);
  ASSERT_TRUE(child);
  int status = child->wait();
  auto read = read_file(out);
  std::string said = read ? *read : "";
  // Skips when systemd-analyze cannot set up its manager in this environment, which is not a
  // verdict on the unit.
  if (said.find("Failed to initialize manager") != std::string::npos) GTEST_SKIP() << said;
  // It checks that the program it found exists: a wrong unescape names another.
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace quor
