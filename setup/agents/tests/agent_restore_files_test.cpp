/*
 * Checks the restore of agent configuration files in a home opened as a descriptor, and the
 * mapping of paths to the accounts whose homes hold them. The file tests write wrapped text into
 * temporary homes and compare what is left on disk. The account tests parse passwd text under a
 * root prefix, then check owner_of and relative_to_home on paths at the edges of a home.
 */
#include "setup/agents/agent_restore_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"
#include "base/unique_fd.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

UniqueFd open_dir(const std::string& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// One server whose command is the default shim path, with its own command first in args and the
// shim's id in env; after unwrapping no "quor" may remain.
const std::string kWrapped =
    R"({"mcpServers": {"s": {"command": "/usr/local/bin/quor-shim", "args": ["srv", "-x"], "env": {"QUOR_SERVER_ID": "s"}}}})";

TEST(RestoreAgentConfigFile, RewritesInPlaceKeepingTheModeAndLeavesLinksAlone) {
  TempDir home;
  UniqueFd home_fd = open_dir(home.path());
  put(home / ".cursor/mcp.json", kWrapped);
  ::chmod((home / ".cursor/mcp.json").c_str(), 0640);
  // With no kept original and an empty shim list, the default shim path alone makes the file count
  // as wrapped and be unwrapped.
  auto r = restore_agent_config_file(home_fd.get(), ".cursor/mcp.json", std::nullopt, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->kind, AgentRestore::Kind::Unwrapped);
  EXPECT_EQ(slurp(home / ".cursor/mcp.json").find("quor"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((home / ".cursor/mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file may be left in the file's folder after the rewrite.
  EXPECT_FALSE(fs::exists(home / ".cursor/.quor-restore-tmp"));

  // A folder on the way that is a link, and a file that is one: both lead
  // out of the home, nothing behind them is touched, and the link is named.
  // Behind a link, a file that still names the shim counts as wrapped.
  TempDir outside;
  put(outside / "mcp.json", kWrapped);
  put(outside / "plain.json", R"({"mcpServers": {"s": {"command": "srv"}}})");
  fs::create_directory_symlink(outside.path(), home / ".kiro");
  fs::create_symlink(outside / "mcp.json", home / ".mcp.json");
  fs::create_symlink(outside / "plain.json", home / ".plain.json");
  // link is the first name on the way that is a link, empty when the path simply does not exist;
  // wrapped says whether the file behind the link still names the shim.
  struct Case {
    const char* relative;
    const char* link;
    bool wrapped;
  } cases[] = {
      {".kiro/mcp.json", ".kiro", true},    {".kiro/plain.json", ".kiro", false}, {".mcp.json", ".mcp.json", true},
      {".plain.json", ".plain.json", false}, {".missing/mcp.json", "", false},    {".gone.json", "", false},
  };
  for (const Case& c : cases) {
    auto left = restore_agent_config_file(home_fd.get(), c.relative, std::nullopt, {});
    ASSERT_TRUE(left.ok()) << c.relative;
    EXPECT_EQ(left->kind, AgentRestore::Kind::Unchanged) << c.relative;
    EXPECT_EQ(left->link, c.link) << c.relative;
    EXPECT_EQ(wrapped_behind_link(home_fd.get(), c.relative, {}), c.wrapped) << c.relative;
  }
  // The file outside the home, reached through both links, keeps its wrapped bytes.
  EXPECT_EQ(slurp(outside / "mcp.json"), kWrapped);
}

TEST(RestoreAgentConfigFile, OriginalBytesComeBackWhenTheRewriteIsUntouched) {
  TempDir home;
  const std::string original = "{\"mcpServers\":{\"s\":{\"command\":\"srv\"}}}\n";
  // The current text stands for the rewrite's own output for the original, untouched, so the kept
  // bytes come back exactly, trailing newline included, rather than an unwrapped form.
  put(home / ".claude.json",
      "{\n  \"mcpServers\": {\n    \"s\": {\n      \"args\": [\n        \"srv\"\n      ],\n      \"command\": "
      "\"/usr/local/bin/quor-shim\",\n      \"env\": {\n        \"QUOR_API\": \"a\",\n        \"QUOR_SERVER_ID\": "
      "\"s\",\n        \"QUOR_SOCKET\": \"/s\"\n      }\n    }\n  }\n}");
  auto r = restore_agent_config_file(open_dir(home.path()).get(), ".claude.json", original, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, AgentRestore::Kind::Original);
  EXPECT_EQ(slurp(home / ".claude.json"), original);
}

TEST(Accounts, TheLongestHomeThatHoldsThePathOwnsIt) {
  // Homes come out under the root "/r", as the cases show; these five lines are expected to yield
  // three accounts.
  auto accounts = accounts_from_passwd(
      "root:x:0:0:root:/:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/bash\nbroken line\n"
      "app:x:998:997::/home/alice/apps/app:/usr/sbin/nologin\nal:x:1001:1001::/home/al:/bin/sh\n",
      "/r");
  ASSERT_EQ(accounts.size(), 3u);
  struct Case {
    const char* path;
    const char* owner;  // empty: none
  } cases[] = {
      {"/r/home/alice/.claude.json", "alice"},
      {"/r/home/alice/apps/app/.mcp.json", "app"},
      {"/r/home/alicex/.claude.json", ""},
      {"/r/home/al/.mcp.json", "al"},
      {"/r/etc/passwd", ""},  // "/" holds nothing
      {"/r/home/alice", ""},
  };
  // app's home lies inside alice's, so the longer home wins; "/r/home/alicex" is not inside
  // "/r/home/alice", and a path equal to a home belongs to none.
  for (const Case& c : cases) {
    auto owner = owner_of(c.path, accounts);
    EXPECT_EQ(owner ? owner->name : "", c.owner) << c.path;
  }
  EXPECT_EQ(owner_of("/r/home/alice/x", accounts)->uid, 1000u);

  // Only plain names below the home: nothing that climbs out of it.
  struct Relative {
    const char* path;
    const char* relative;  // empty: none
  } relatives[] = {
      {"/home/a/.cursor/mcp.json", ".cursor/mcp.json"}, {"/home/a/../b/.mcp.json", ""}, {"/home/a/./.mcp.json", ""},
      {"/home/a//.mcp.json", ""},                        {"/home/ab/.mcp.json", ""},     {"/home/a", ""},
      {"/home/a/", ""},
  };
  // The home is given with a trailing slash; doubled slashes, "." or ".." on the way, a sibling
  // with the home as prefix, and the home itself all yield no relative name.
  for (const Relative& r : relatives)
    EXPECT_EQ(relative_to_home(r.path, "/home/a/").value_or(""), r.relative) << r.path;
}

}  // namespace
}  // namespace quor
