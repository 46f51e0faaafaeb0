/*
 * Tests agent configuration discovery and the start-up protection pass inside a throw-away home.
 * The discovery tests check which existing files are reported, in which order, for each platform,
 * and how HOME is read. The pass tests capture the log in a file and compare its lines, time
 * stamps stripped, with the expected events, one for each discovered file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/paths.h"
#include "daemon/agent_config.h"
#include "daemon/tests/agent_config_fixture.h"

namespace quor {
namespace {

// An empty subclass, so that the discovery tests are grouped under their own name on the shared
// fixture.
class AgentDiscovery : public testing::AgentHomeTest {};

TEST_F(AgentDiscovery, ExistingFilesInTableOrderWithDuplicates) {
  // Each platform looks only at its own column of the table.
  struct Case {
    Platform platform;
    std::string cursor_global;  // rows 3 and 35 share it
  };
  const Case cases[] = {
      {Platform::MacOS, "Library/Application Support/Cursor/User/globalStorage/cursor.mcp/mcp.json"},
      {Platform::Linux, ".config/Cursor/User/globalStorage/cursor.mcp/mcp.json"},
  };
  // These files exist on both platforms. The link into .gemini points at a real file and is
  // reported, while the dangling link at .kiro is not.
  write_file(at(".mcp.json"), "{}");
  write_file(at(".claude/settings.json"), "{}");
  write_file(at(".claude.json"), "{}");
  write_file(outside("real.json"), "{}");
  std::filesystem::create_directories(at(".gemini"));
  ASSERT_EQ(::symlink(outside("real.json").c_str(), at(".gemini/settings.json").c_str()), 0);
  ASSERT_EQ(::symlink(outside("gone.json").c_str(), at(".kiro").c_str()), 0);  // dangling
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor_global);
    // Removes both platforms' paths first, so that each round holds only its own platform's file
    // and the other path is never found.
    for (const Case& other : cases) std::filesystem::remove(at(other.cursor_global));
    write_file(at(c.cursor_global), "{}");

    auto found = discover_agent_configs(home_, c.platform);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : found) {
      got.emplace_back(std::string(d.client), d.path);
      // Every result's path is the home joined with its relative path.
      EXPECT_EQ(d.path, at(d.relative_path));
    }
    // The order is the table's, not the file system's. The shared file appears twice under two
    // client names, and the two files of the first entry come in table order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Claude Code", at(".claude.json")},
        {"Claude Code", at(".claude/settings.json")},
        {"Cursor", at(c.cursor_global)},
        {"Gemini CLI", at(".gemini/settings.json")},
        {"Cursor (Global)", at(c.cursor_global)},
        {"Generic MCP", at(".mcp.json")},
    };
    EXPECT_EQ(got, expected);
  }
}

TEST_F(AgentDiscovery, HomeForms) {
  write_file(at(".mcp.json"), "{}");
  // A trailing slash on the home yields no doubled separator. An empty home finds nothing even
  // though files exist under the fixture's home.
  auto with_slash = discover_agent_configs(home_ + "/");
  ASSERT_EQ(with_slash.size(), 1u);
  EXPECT_EQ(with_slash[0].path, home_ + "/.mcp.json");
  EXPECT_TRUE(discover_agent_configs("").empty());

  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  // An unset HOME, an empty one and one holding the byte 0xff all give an empty home. A trailing
  // slash is kept as given, and the last, non-ASCII value comes back unchanged.
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"/home/\xff", ""}, {"/home/a/", "/home/a/"}, {"/h\xc3\xa9", "/h\xc3\xa9"}};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      ::unsetenv("HOME");
    else
      ::setenv("HOME", c.value, 1);
    // Each case overwrites HOME; the fixture's ScopedEnv puts it back in TearDown.
    EXPECT_EQ(home_from_environment(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

// The pass with its log captured in a file.
class AgentPass : public testing::AgentHomeTest {
 protected:
  void SetUp() override {
    AgentHomeTest::SetUp();
    log_path_ = outside("log");
    // O_APPEND means that after a test truncates the file to 0, the next events are written from
    // its new end rather than at the old offset.
    log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd_, 0);
    // Only info and higher events of the quor_daemon target reach the file.
    init_logging(log_fd_, *LogFilter::parse("quor_daemon=info"), false);
  }
  void TearDown() override {
    // Logging is pointed at no descriptor before the file is closed, so no later event can write
    // to a closed or reused descriptor.
    init_logging(-1, *LogFilter::parse(""), false);
    ::close(log_fd_);
    AgentHomeTest::TearDown();
  }
  // A stand-in shim program that exists and may be run.
  std::string shim() {
    const std::string path = outside("bin/quor-shim");
    // Made executable once, because the pass checks the shim program before it touches any file
    // (see MissingShimLeavesEveryFileAsItIs).
    if (!exists(path)) {
      write_file(path, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0755);
    }
    return path;
  }
  AgentPassSettings settings() {
    // Aggregate order of AgentPassSettings: home, shim, socket path, API endpoint, data folder
    // descriptor.
    return {home_, shim(), "/var/run/quor.sock", "https://api.example.test", data_folder()};
  }
  // Log lines without their time stamps.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::string text = read_file(log_path_);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // Drops everything up to and including the first space, which is the time stamp. A final
      // newline leaves start equal to size, so no empty line is added.
      out.push_back(line.substr(line.find(' ') + 1));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  std::string log_path_;
  int log_fd_ = -1;
};

TEST_F(AgentPass, OneEventPerFile) {
  // Takes the second path of the fourth table entry for the host platform, so the test runs
  // unchanged on either platform.
  const std::string windsurf_global = known_agents()[3].paths(kHostPlatform)[1];
  write_file(at(windsurf_global), R"({"mcpServers":{"a":{"command":"node"}}})");
  write_file(at(".claude.json"), R"({"mcpServers":{"a":{"command":"/usr/local/bin/quor-shim"}}})");
  write_file(at(".claude/settings.json"), R"({"permissions":{}})");
  write_file(at(".codex/config.toml"), "[mcp_servers.a]\ncommand = \"node\"\n");
  write_file(outside("linked.json"), R"({"mcpServers":{"a":{"command":"node"}}})");
  ASSERT_EQ(::symlink(outside("linked.json").c_str(), at(".mcp.json").c_str()), 0);
  // An agent folder kept elsewhere (dotfiles) and linked into the home.
  write_file(outside("dotfiles/gemini/settings.json"), R"({"mcpServers":{"a":{"command":"node"}}})");
  ASSERT_EQ(::symlink(outside("dotfiles/gemini").c_str(), at(".gemini").c_str()), 0);

  protect_agent_configs(settings());

  // One event per discovered file, in table order. A file whose command is already the shim is
  // reported as protected and not written. The TOML file fails to parse and is named with the
  // parser's error. A link at the file or at a folder on its path is skipped and its target left
  // as it was.
  const std::vector<std::string> expected = {
      "INFO quor_daemon: config already protected client=Claude Code",
      "INFO quor_daemon: config already protected client=Claude Code",
      "INFO quor_daemon: config rewritten client=Windsurf",
      "WARN quor_daemon: failed to rewrite config client=Codex CLI / ChatGPT path=" + at(".codex/config.toml") +
          " error=expected value at line 1 column 2",
      "WARN quor_daemon: config skipped client=Gemini CLI reason=a folder on its path is a symbolic link path=" +
          at(".gemini"),
      "INFO quor_daemon: config already protected client=Windsurf (Global)",
      "WARN quor_daemon: config skipped client=Generic MCP reason=the file is a symbolic link path=" + at(".mcp.json"),
  };
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(read_file(outside("linked.json")), R"({"mcpServers":{"a":{"command":"node"}}})");
  EXPECT_EQ(read_file(outside("dotfiles/gemini/settings.json")), R"({"mcpServers":{"a":{"command":"node"}}})");
  // The rewritten file now carries its server's name as QUOR_SERVER_ID, and the first rewrite
  // created the backups folder.
  EXPECT_NE(read_file(at(windsurf_global)).find("\"QUOR_SERVER_ID\": \"a\""), std::string::npos);
  EXPECT_TRUE(exists(outside("data/agent-backups")));
}

TEST_F(AgentPass, MissingShimLeavesEveryFileAsItIs) {
  const std::string original = R"({"mcpServers":{"a":{"command":"node"}}})";
  write_file(at(".mcp.json"), original);
  write_file(outside("bin/plain"), "#!/bin/sh\n");
  ::chmod(outside("bin/plain").c_str(), 0644);
  std::filesystem::create_directories(outside("bin/folder"));
  struct Case {
    std::string shim;
    std::string error;
  };
  // An absent path, a file without the execute bit and a folder each give one warning with their
  // own error, and nothing is rewritten.
  const Case cases[] = {
      {outside("bin/absent"), "No such file or directory (os error 2)"},
      {outside("bin/plain"), "Permission denied (os error 13)"},
      {outside("bin/folder"), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shim);
    ::ftruncate(log_fd_, 0);
    AgentPassSettings s = settings();
    s.shim_path = c.shim;
    protect_agent_configs(s);
    EXPECT_EQ(events(), std::vector<std::string>{"WARN quor_daemon: shim program missing, agent configurations left "
                                                 "as they are shim=" + c.shim + " error=" + c.error});
    EXPECT_EQ(read_file(at(".mcp.json")), original);
  }
  // No case gets as far as making a backup, so the folder never appears.
  EXPECT_FALSE(exists(outside("data/agent-backups")));
}

TEST_F(AgentPass, NoHomeNoEvents) {
  write_file(at(".mcp.json"), R"({"mcpServers":{"a":{"command":"node"}}})");
  AgentPassSettings s = settings();
  s.home.clear();
  protect_agent_configs(s);
  // An empty home makes the pass silent: not even a warning is logged, and the file is untouched.
  EXPECT_EQ(read_file(log_path_), "");
  EXPECT_EQ(read_file(at(".mcp.json")), R"({"mcpServers":{"a":{"command":"node"}}})");
}

}  // namespace
}  // namespace quor
