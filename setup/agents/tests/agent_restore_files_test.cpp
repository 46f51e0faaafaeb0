#include "setup/agents/agent_restore_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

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

const std::string kWrapped =
    R"({"mcpServers": {"s": {"command": "/usr/local/bin/quor-shim", "args": ["srv", "-x"], "env": {"QUOR_SERVER_ID": "s"}}}})";

TEST(RestoreAgentConfigFile, RewritesInPlaceKeepingTheModeAndLeavesLinksAlone) {
  TempDir home;
  put(home / ".cursor/mcp.json", kWrapped);
  ::chmod((home / ".cursor/mcp.json").c_str(), 0640);
  auto r = restore_agent_config_file(home.path(), ".cursor/mcp.json", std::nullopt, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, AgentRestore::Kind::Unwrapped);
  EXPECT_EQ(slurp(home / ".cursor/mcp.json").find("quor"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((home / ".cursor/mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(home / ".cursor/.quor-restore-tmp"));

  // A folder on the way that is a link, and a file that is one: both lead
  // out of the home, and nothing behind them is touched.
  TempDir outside;
  put(outside / "mcp.json", kWrapped);
  fs::create_directory_symlink(outside.path(), home / ".kiro");
  fs::create_symlink(outside / "mcp.json", home / ".mcp.json");
  for (const char* relative : {".kiro/mcp.json", ".mcp.json", ".missing/mcp.json", ".gone.json"}) {
    auto left = restore_agent_config_file(home.path(), relative, std::nullopt, {});
    ASSERT_TRUE(left.ok()) << relative;
    EXPECT_EQ(*left, AgentRestore::Kind::Unchanged) << relative;
  }
  EXPECT_EQ(slurp(outside / "mcp.json"), kWrapped);
}

TEST(RestoreAgentConfigFile, OriginalBytesComeBackWhenTheRewriteIsUntouched) {
  TempDir home;
  const std::string original = "{\"mcpServers\":{\"s\":{\"command\":\"srv\"}}}\n";
  put(home / ".claude.json",
      "{\n  \"mcpServers\": {\n    \"s\": {\n      \"args\": [\n        \"srv\"\n      ],\n      \"command\": "
      "\"/usr/local/bin/quor-shim\",\n      \"env\": {\n        \"QUOR_API\": \"a\",\n        \"QUOR_SERVER_ID\": "
      "\"s\",\n        \"QUOR_SOCKET\": \"/s\"\n      }\n    }\n  }\n}");
  auto r = restore_agent_config_file(home.path(), ".claude.json", original, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, AgentRestore::Kind::Original);
  EXPECT_EQ(slurp(home / ".claude.json"), original);
}

TEST(KeptOriginals, PairsOfCopyAndNoteOnly) {
  TempDir dir;
  put(dir / "0123456789abcdef-mcp.json", "bytes");
  put(dir / "0123456789abcdef-mcp.json.path", "/home/a/.cursor/mcp.json\n");
  put(dir / "fedcba9876543210-lonely.json", "no note");
  put(dir / ".0123-x.json.tmp", "temporary");
  // Links are never read through, as copy or as note.
  TempDir elsewhere;
  put(elsewhere / "secret", "not a copy");
  fs::create_symlink(elsewhere / "secret", dir / "aaaaaaaaaaaaaaaa-link.json");
  put(dir / "aaaaaaaaaaaaaaaa-link.json.path", "/home/a/.mcp.json\n");
  put(dir / "bbbbbbbbbbbbbbbb-note.json", "bytes");
  fs::create_symlink(elsewhere / "secret", dir / "bbbbbbbbbbbbbbbb-note.json.path");
  auto kept = read_kept_originals(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].config_path, "/home/a/.cursor/mcp.json");
  EXPECT_EQ(kept[0].bytes, "bytes");
  forget_kept_original(kept[0]);
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef-mcp.json"));
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef-mcp.json.path"));
  EXPECT_TRUE(read_kept_originals(dir / "missing").empty());
}

TEST(Accounts, TheLongestHomeThatHoldsThePathOwnsIt) {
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
  for (const Case& c : cases) {
    auto owner = owner_of(c.path, accounts);
    EXPECT_EQ(owner ? owner->name : "", c.owner) << c.path;
  }
  EXPECT_EQ(owner_of("/r/home/alice/x", accounts)->uid, 1000u);
}

}  // namespace
}  // namespace quor
