/*
 * Tests the builders for autostart files and the commands that manage them. gatewayAgentPlist and
 * appLoginAgentPlist produce macOS property lists, gatewayUnit a systemd user unit and
 * appAutostartEntry an XDG desktop entry. Each takes an install path escaped by plistText,
 * systemdExecutable, systemdPathValue or desktopExecArgument. An escaper returns an error for
 * characters its format cannot carry, and the builders pass that error on instead of giving text.
 * The path and CommandLine helpers are checked for exact locations and argument vectors.
 */
#include "gui/launch_agent_files.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

// The XML declaration, DOCTYPE and opening tags that both property lists start with.
constexpr const char* kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";

TEST(LaunchAgentFiles, GatewayAgentPropertyList) {
  // The gateway agent runs the binary with "start --port 18400" and keeps it alive. It sends both
  // streams to /tmp/quor-gateway.log and sets QUOR_LOG=info.
  auto text = gatewayAgentPlist("/Applications/quor.app/Contents/MacOS/quor");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(kPlistHead) +
                       "    <key>Label</key>\n"
                       "    <string>com.quor.gateway</string>\n"
                       "    <key>ProgramArguments</key>\n"
                       "    <array>\n"
                       "        <string>/Applications/quor.app/Contents/MacOS/quor</string>\n"
                       "        <string>start</string>\n"
                       "        <string>--port</string>\n"
                       "        <string>18400</string>\n"
                       "    </array>\n"
                       "    <key>RunAtLoad</key>\n"
                       "    <true/>\n"
                       "    <key>KeepAlive</key>\n"
                       "    <true/>\n"
                       "    <key>StandardOutPath</key>\n"
                       "    <string>/tmp/quor-gateway.log</string>\n"
                       "    <key>StandardErrorPath</key>\n"
                       "    <string>/tmp/quor-gateway.log</string>\n"
                       "    <key>EnvironmentVariables</key>\n"
                       "    <dict>\n"
                       "        <key>QUOR_LOG</key>\n"
                       "        <string>info</string>\n"
                       "    </dict>\n"
                       "</dict>\n"
                       "</plist>\n");
}

TEST(LaunchAgentFiles, AppLoginAgentPropertyListKeepsItsOneLinePairs) {
  // This list keeps Label and RunAtLoad on one line each, unlike the gateway's list. It starts the
  // bundle through /usr/bin/open -a.
  auto text = appLoginAgentPlist("/Applications/quor.app");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(kPlistHead) +
                       "    <key>Label</key><string>com.quor.gui</string>\n"
                       "    <key>ProgramArguments</key>\n"
                       "    <array>\n"
                       "        <string>/usr/bin/open</string>\n"
                       "        <string>-a</string>\n"
                       "        <string>/Applications/quor.app</string>\n"
                       "    </array>\n"
                       "    <key>RunAtLoad</key><true/>\n"
                       "</dict>\n"
                       "</plist>\n");
}

TEST(LaunchAgentFiles, PathsInPropertyListsAreEscaped) {
  // Only &, < and > are escaped in element text; double and single quotes are left as they are.
  const std::string path = "/Users/a&b/<x> \"q\" 'y'/quor.app";
  const std::string escaped = "/Users/a&amp;b/&lt;x&gt; \"q\" 'y'/quor.app";
  auto gateway = gatewayAgentPlist(path + "/Contents/MacOS/quor");
  ASSERT_TRUE(gateway);
  EXPECT_NE(gateway->find("        <string>" + escaped + "/Contents/MacOS/quor</string>\n"), std::string::npos);
  auto login = appLoginAgentPlist(path);
  ASSERT_TRUE(login);
  EXPECT_NE(login->find("        <string>" + escaped + "</string>\n"), std::string::npos);
  // Nothing of the path can open or close an element.
  EXPECT_EQ(login->find("<x>"), std::string::npos);
}

TEST(LaunchAgentFiles, Escapes) {
  struct Case {
    Result<std::string> (*escape)(std::string_view);
    std::string in;
    std::optional<std::string> out;  // none: refused
  };
  const Case cases[] = {
      {plistText, "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f"},
      {plistText, "tab\there\nline", "tab\there\nline"},
      {plistText, "cr\rhere", "cr&#13;here"},
      {plistText, "bell\a", std::nullopt},
      {plistText, "bad\xff", std::nullopt},
      {plistText, "caf\xc3\xa9", "caf\xc3\xa9"},
      {systemdExecutable, "/opt/my quor/bin/quor", "\"/opt/my quor/bin/quor\""},
      {systemdExecutable, "/a%d$e;g&h<i>", "\"/a%%d$e;g&h<i>\""},
      {systemdExecutable, "/a\\b", std::nullopt},
      {systemdExecutable, "/a\"b", std::nullopt},
      {systemdExecutable, "/a'b", std::nullopt},
      {systemdExecutable, "/a\nb", std::nullopt},
      {systemdPathValue, "/home/a\\b/log", std::nullopt},
      {systemdPathValue, "/home/a b/%h/.quor/gateway.log", "/home/a b/%%h/.quor/gateway.log"},
      {systemdPathValue, "/home/a/log ", std::nullopt},
      {systemdPathValue, "/home/a/log\\", std::nullopt},
      {systemdPathValue, "/home/a\n/log", std::nullopt},
      {desktopExecArgument, "/opt/my quor/bin/quor-setup", "\"/opt/my quor/bin/quor-setup\""},
      {desktopExecArgument, "/a\"b`c$d\\ef&g<h>'i", "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\ef&g<h>'i\""},
      {desktopExecArgument, "/100%", std::nullopt},
      {desktopExecArgument, "/a\tb", std::nullopt},
  };
  // Refused cases only need a failed Result; the error text is not compared.
  for (const Case& c : cases) {
    auto out = c.escape(c.in);
    if (c.out) {
      ASSERT_TRUE(out) << c.in;
      EXPECT_EQ(*out, *c.out) << c.in;
    } else {
      EXPECT_FALSE(out) << c.in;
    }
  }
}

TEST(LaunchAgentFiles, GatewayUnit) {
  // The log is in the user's runtime folder, where nobody else can have put
  // a file or a link before systemd opens it by name.
  auto text = gatewayUnit("/opt/quor/bin/quor");
  ASSERT_TRUE(text);
  // ExecStart holds the quoted binary. Restart=always with RestartSec=1 and
  // StartLimitIntervalSec=0 has systemd restart the gateway a second after each exit, with no cap
  // on attempts.
  EXPECT_EQ(*text,
            "[Unit]\n"
            "Description=quor gateway\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/quor/bin/quor\" start --port 18400\n"
            "Environment=QUOR_LOG=info\n"
            "StandardOutput=append:%t/quor-gateway.log\n"
            "StandardError=append:%t/quor-gateway.log\n"
            "Restart=always\n"
            "RestartSec=1\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(LaunchAgentFiles, GatewayUnitWithAwkwardPaths) {
  auto text = gatewayUnit("/home/a&b/<my> $x %i/quor");
  ASSERT_TRUE(text);
  // The % of %i is doubled so systemd leaves it as text; $, & and < pass through unchanged inside
  // the quotes.
  EXPECT_NE(text->find("ExecStart=\"/home/a&b/<my> $x %%i/quor\" start --port 18400\n"), std::string::npos);
  // A path that would end the line or the setting is refused, not written.
  EXPECT_FALSE(gatewayUnit("/opt/quor\n[Service]\nExecStartPre=/bin/evil"));
}

TEST(LaunchAgentFiles, AppAutostartEntry) {
  // The entry runs bin/quor-setup under the given folder. The whole path is escaped as one Exec
  // argument, so a line break or % in the folder makes the entry fail.
  auto text = appAutostartEntry("/opt/quor");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=quor\n"
            "Exec=\"/opt/quor/bin/quor-setup\"\n");
  auto awkward = appAutostartEntry("/home/a b/\"q\" & <x> $y");
  ASSERT_TRUE(awkward);
  EXPECT_EQ(*awkward,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=quor\n"
            "Exec=\"/home/a b/\\\\\"q\\\\\" & <x> \\\\$y/bin/quor-setup\"\n");
  EXPECT_FALSE(appAutostartEntry("/opt/quor\nExec=/bin/evil"));
  EXPECT_FALSE(appAutostartEntry("/home/100%/quor"));
}

TEST(LaunchAgentFiles, PlacesAndCommands) {
  // Each path joins the home folder, the platform's fixed folder and the label with the platform's
  // extension. The tray programs sit under the bundle's or install folder's binaries.
  EXPECT_EQ(launchAgentFile("/Users/ann", kGatewayAgentLabel), "/Users/ann/Library/LaunchAgents/com.quor.gateway.plist");
  EXPECT_EQ(launchAgentFile("/Users/ann", kAppLoginAgentLabel), "/Users/ann/Library/LaunchAgents/com.quor.gui.plist");
  EXPECT_EQ(launchAgentFile("/Users/ann", kLegacyTrayAgentLabel), "/Users/ann/Library/LaunchAgents/local.quor.tray.plist");
  EXPECT_EQ(macTrayProgram("/Applications/quor.app"), "/Applications/quor.app/Contents/MacOS/quor-tray");
  EXPECT_EQ(gatewayUnitFile("/home/ann"), "/home/ann/.config/systemd/user/com.quor.gateway.service");
  EXPECT_EQ(autostartFile("/home/ann", kAppLoginAgentLabel), "/home/ann/.config/autostart/com.quor.gui.desktop");
  EXPECT_EQ(autostartFile("/home/ann", kLegacyTrayAgentLabel), "/home/ann/.config/autostart/local.quor.tray.desktop");
  EXPECT_EQ(linuxTrayProgram("/opt/quor"), "/opt/quor/bin/quor-tray");

  const std::string plist = "/Users/ann/Library/LaunchAgents/com.quor.gateway.plist";
  using V = CommandLine;
  // Each command is a full argument vector. launchctl is named by absolute path and systemctl by
  // bare name with --user. bootstrap and bootout address the gui/<uid> domain.
  EXPECT_EQ(launchctlLoad(plist), (V{"/bin/launchctl", "load", plist}));
  EXPECT_EQ(launchctlUnload(plist), (V{"/bin/launchctl", "unload", plist}));
  EXPECT_EQ(launchctlBootstrap(501, "/Users/ann/Library/LaunchAgents/com.quor.gui.plist"),
            (V{"/bin/launchctl", "bootstrap", "gui/501", "/Users/ann/Library/LaunchAgents/com.quor.gui.plist"}));
  // The legacy tray is booted out by its label within the domain, not by its file.
  EXPECT_EQ(launchctlBootoutLegacyTray(501), (V{"/bin/launchctl", "bootout", "gui/501/local.quor.tray"}));
  EXPECT_EQ(systemctlDaemonReload(), (V{"systemctl", "--user", "daemon-reload"}));
  EXPECT_EQ(systemctlEnableNow(), (V{"systemctl", "--user", "enable", "--now", "com.quor.gateway.service"}));
  EXPECT_EQ(systemctlDisableNow(), (V{"systemctl", "--user", "disable", "--now", "com.quor.gateway.service"}));
}

}  // namespace
}  // namespace quor
