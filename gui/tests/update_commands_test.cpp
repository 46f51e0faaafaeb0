/*
 * Checks the pure builders that turn a release or a path into process argument vectors or
 * AppleScript source, so that nothing a path contains is interpreted by a shell.
 */
#include "gui/update_commands.h"

#include "desktop/privileged_runner.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using Argv = std::vector<std::string>;

TEST(UpdateCommands, LinuxInstallsThroughPkexecWithAnArgumentVector) {
  const std::string path = "/home/o'b $(x)/.cache/quor-update-ab12/quor-latest.deb";
  const std::string step = "/opt/quor/libexec/quor-update-install";
  // The notes field does not appear in the pkexec argv. The path's quote and $(x) stay inside one
  // element, because an argument vector never passes through a shell.
  Appcast release{"2.0.0", "https://u.example/q.deb", "ab12", "c2ln", {"not signed, not passed"}};
  EXPECT_EQ(pkexec_argv(package_install_command(step, path, release)),
            (Argv{"pkexec", step, path, "2.0.0", "https://u.example/q.deb", "ab12", "c2ln"}));
  EXPECT_EQ(open_with_default_application_argv("/home/a/Downloads/quor-latest.deb"),
            (Argv{"xdg-open", "/home/a/Downloads/quor-latest.deb"}));
  EXPECT_EQ(restart_argv(), (Argv{"systemctl", "reboot"}));
}

TEST(UpdateCommands, ManualInstallCopyLivesInDownloads) {
  EXPECT_EQ(manual_install_copy_path("/home/a", UpdatePlatform::Linux), "/home/a/Downloads/quor-latest.deb");
  // A trailing slash on the home folder is not doubled, and the extension follows the platform.
  EXPECT_EQ(manual_install_copy_path("/Users/a/", UpdatePlatform::MacOS), "/Users/a/Downloads/quor-latest.pkg");
}

TEST(UpdateCommands, MacToolsTakeThePathAsOneArgument) {
  const std::string path = "/Users/a/Library/Caches/quor-update-x/quor-latest.pkg";
  EXPECT_EQ(gatekeeper_assess_argv(path), (Argv{"/usr/sbin/spctl", "-a", "-t", "install", path}));
  EXPECT_EQ(clear_quarantine_argv(path), (Argv{"/usr/bin/xattr", "-d", "com.apple.quarantine", path}));
}

// Each path is single-quoted for the shell, with a quote written as '\'', and then escaped for the
// AppleScript string literal: a double quote becomes \" and a backslash is doubled.
TEST(UpdateCommands, InstallerAppleScriptEscapesThePathTwice) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/a/Downloads/quor-latest.pkg",
       R"(do shell script "/usr/sbin/installer -pkg '/Users/a/Downloads/quor-latest.pkg' -target /" with administrator privileges)"},
      // Nothing in the path reaches the shell unquoted.
      {"/Users/a/x\"; rm -rf ~; \"/q.pkg",
       R"(do shell script "/usr/sbin/installer -pkg '/Users/a/x\"; rm -rf ~; \"/q.pkg' -target /" with administrator privileges)"},
      {"/Users/a/$(id)`id`/q.pkg",
       R"(do shell script "/usr/sbin/installer -pkg '/Users/a/$(id)`id`/q.pkg' -target /" with administrator privileges)"},
      {"/Users/o'b/q.pkg",
       R"(do shell script "/usr/sbin/installer -pkg '/Users/o'\\''b/q.pkg' -target /" with administrator privileges)"},
      {"/Users/a\\b/q.pkg",
       R"(do shell script "/usr/sbin/installer -pkg '/Users/a\\b/q.pkg' -target /" with administrator privileges)"},
  };
  for (const auto& [path, script] : cases) EXPECT_EQ(installer_applescript(path), script) << path;
  EXPECT_EQ(restart_applescript(), R"(tell application "System Events" to restart)");
}

}  // namespace
}  // namespace quor
