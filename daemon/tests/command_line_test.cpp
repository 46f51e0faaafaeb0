// quor-daemon's arguments: help and version print and exit, anything else is
// a usage error, and no argument at all starts the daemon.

#include "daemon/command_line.h"

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "daemon/tests/test_support.h"

namespace quor {
namespace {

// Appended after every usage error; the cases below compare it as part of the expected text
// prefix.
constexpr const char* kUsageTail = "\n\nUsage: quor-daemon [OPTIONS]\n\nFor more information, try '--help'.\n";

TEST(DaemonCommandLine, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    // -1 marks arguments for which parse_daemon_command_line returns no exit, meaning the daemon
    // would start; any other value is the expected exit status.
    int status;                     // -1: the daemon starts
    bool to_stderr;
    std::string text_start;
  };
  const std::string version = std::string("quor-daemon ") + QUOR_VERSION + "\n";
  // Help wins wherever it appears, but any other argument, even '--' or an empty string, is
  // reported as unexpected. With '--' first, the error names '--' and the later '--help' is not
  // honoured.
  const std::vector<Case> cases{
      {{}, -1, false, ""},
      {{"--help"}, 0, false, "quor daemon: "},
      {{"-h"}, 0, false, "quor daemon: "},
      {{"--version"}, 0, false, version},
      {{"-V"}, 0, false, version},
      // Asking for help anywhere never starts a daemon.
      {{"start", "--help"}, 0, false, "quor daemon: "},
      {{"start"}, 2, true, "error: unexpected argument 'start' found" + std::string(kUsageTail)},
      {{"--config", "/x"}, 2, true, "error: unexpected argument '--config' found" + std::string(kUsageTail)},
      {{"--"}, 2, true, "error: unexpected argument '--' found" + std::string(kUsageTail)},
      {{"--", "--help"}, 2, true, "error: unexpected argument '--' found" + std::string(kUsageTail)},
      {{""}, 2, true, "error: unexpected argument '' found" + std::string(kUsageTail)},
      {{"\xff"}, 2, true, "error: invalid UTF-8 was detected in one or more arguments" + std::string(kUsageTail)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"quor-daemon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Labels any failure with the case's first argument, or with (none) for the empty list.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto exit = parse_daemon_command_line(argv);
    if (c.status < 0) {
      EXPECT_FALSE(exit.has_value());
      continue;
    }
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->status, c.status);
    EXPECT_EQ(exit->to_stderr, c.to_stderr);
    // Only the start of the text is compared, so the help and usage bodies can change without
    // breaking the table.
    EXPECT_EQ(exit->text.substr(0, c.text_start.size()), c.text_start);
  }
}

TEST(DaemonCommandLine, HelpNamesTheOptionsAndTheConfigurationFiles) {
  auto help = parse_daemon_command_line({"quor-daemon", "--help"});
  ASSERT_TRUE(help.has_value());
  // Help must name both configuration file locations and list both option forms in its aligned
  // layout.
  for (const char* part : {"Usage: quor-daemon [OPTIONS]\n", "/etc/quor/daemon.json", "~/.config/quor/daemon.json",
                           "  -h, --help     Print help\n", "  -V, --version  Print version\n"}) {
    EXPECT_NE(help->text.find(part), std::string::npos) << part;
  }
}

// The program itself, without the stand-in for /etc/quor that it would need
// to start: exits from the command line alone.
TEST(DaemonCommandLine, TheProgramPrintsAndExits) {
  struct Case {
    std::string args;
    int status;
    std::string out_start;
    std::string err_start;
  };
  const std::vector<Case> cases{
      {"--version", 0, std::string("quor-daemon ") + QUOR_VERSION + "\n", ""},
      {"--help", 0, "quor daemon: ", ""},
      {"--bogus", 2, "", "error: unexpected argument '--bogus' found"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Runs the built binary through the shell with QUOR_DAEMON_ETC_DIR removed from its
    // environment, and captures stdout and stderr in separate files.
    std::string command = "env -u QUOR_DAEMON_ETC_DIR '" + std::string(QUOR_DAEMON_BINARY) + "' " + c.args + " >'" +
                          (dir / "out") + "' 2>'" + (dir / "err") + "'";
    int raw = std::system(command.c_str());
    // WIFEXITED fails the case if the program died by a signal instead of exiting.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    std::string out = testing::read_file(dir / "out");
    std::string err = testing::read_file(dir / "err");
    EXPECT_EQ(out.substr(0, c.out_start.size()), c.out_start);
    // A stream expected to be empty must stay empty, so each text goes to one stream only.
    EXPECT_EQ(out.empty(), c.out_start.empty());
    EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(err.empty(), c.err_start.empty());
  }
}

}  // namespace
}  // namespace quor
