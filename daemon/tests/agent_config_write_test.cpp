/*
 * Tests rewrite_agent_config on single files in a throw-away home. The cases cover the exact
 * protected text it writes, and the files it leaves byte for byte as they were: links, text that
 * is not strict JSON, things that are not regular files, and files an agent keeps changing. They
 * also cover the temporary file beside the target, the owner and mode kept across the replace, the
 * retries when the file changes before the replace, and the single private backup written into the
 * already open data folder before anything is replaced.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/posix_compat.h"
#include "agents/agent_config_backup.h"
#include "daemon/agent_config_write.h"
#include "daemon/tests/agent_config_fixture.h"

namespace quor {
namespace {

// One server with a command, arguments and an environment variable, in compact JSON.
const char kOriginal[] = R"({"mcpServers":{"files":{"command":"npx","args":["-y","server"],"env":{"KEY":"s3cret"}}}})";

// The expected rewrite of kOriginal: keys sorted, two-space indent, no final newline. The old
// command becomes the first argument, the command becomes the shim, and env keeps its variable and
// gains the three QUOR_ entries from options().
const char kProtected[] =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"files\": {\n"
    "      \"args\": [\n"
    "        \"npx\",\n"
    "        \"-y\",\n"
    "        \"server\"\n"
    "      ],\n"
    "      \"command\": \"/usr/local/bin/quor-shim\",\n"
    "      \"env\": {\n"
    "        \"KEY\": \"s3cret\",\n"
    "        \"QUOR_API\": \"https://api.example.test\",\n"
    "        \"QUOR_SERVER_ID\": \"files\",\n"
    "        \"QUOR_SOCKET\": \"/var/run/quor.sock\"\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

class AgentConfigWrite : public testing::AgentHomeTest {
 protected:
  AgentRewriteOptions options() {
    AgentRewriteOptions o;
    o.shim_path = "/usr/local/bin/quor-shim";
    o.socket_path = "/var/run/quor.sock";
    o.api_endpoint = "https://api.example.test";
    // The fixture opens the data folder descriptor once and reuses it for every call.
    o.data_folder = data_folder();
    return o;
  }
  Result<RewriteOutcome> rewrite(const std::string& relative) {
    return rewrite_agent_config(home_, relative, options());
  }
  Result<RewriteOutcome> rewrite(const std::string& relative, const AgentRewriteOptions& o) {
    return rewrite_agent_config(home_, relative, o);
  }
  std::string backup_of(const std::string& relative) const {
    // Backups sit in agent-backups under the data folder, named by agent_backup_name of the file's
    // absolute path.
    return outside("data/agent-backups/") + agent_backup_name(at(relative));
  }
};

TEST_F(AgentConfigWrite, RewritesOnceThenFindsItProtected) {
  write_file(at(".cursor/mcp.json"), kOriginal);
  auto first = rewrite(".cursor/mcp.json");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The first call rewrites the file and removes its temporary.
  EXPECT_EQ(first->kind, RewriteOutcome::Rewritten);
  EXPECT_EQ(read_file(at(".cursor/mcp.json")), kProtected);
  EXPECT_FALSE(exists(at(".cursor/.quor-rewrite-tmp")));

  struct stat before = lstat_of(at(".cursor/mcp.json"));
  auto second = rewrite(".cursor/mcp.json");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->kind, RewriteOutcome::AlreadyProtected);
  struct stat after = lstat_of(at(".cursor/mcp.json"));
  // The same inode and modification time show that the second call neither wrote nor renamed the
  // already protected file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(stat_mtime(before).tv_sec, stat_mtime(after).tv_sec);
  EXPECT_EQ(stat_mtime(before).tv_nsec, stat_mtime(after).tv_nsec);
  EXPECT_FALSE(exists(at(".cursor/.quor-rewrite-tmp")));
}

TEST_F(AgentConfigWrite, SymbolicLinksAreLeftAlone) {
  // The file itself a link, and a folder on the way a link.
  write_file(outside("dotfiles/claude.json"), kOriginal);
  ASSERT_EQ(::symlink(outside("dotfiles/claude.json").c_str(), at(".claude.json").c_str()), 0);
  write_file(outside("dotfiles/cursor/mcp.json"), kOriginal);
  ASSERT_EQ(::symlink(outside("dotfiles/cursor").c_str(), at(".cursor").c_str()), 0);
  write_file(outside("dotfiles/deep/User/settings.json"), kOriginal);
  std::filesystem::create_directories(at("Library/Application Support"));
  ASSERT_EQ(::symlink(outside("dotfiles/deep").c_str(), at("Library/Application Support/Code").c_str()), 0);

  // Each case pairs the path asked for with the link expected back: the file itself, its parent
  // folder, and a folder two levels above the file.
  const std::pair<const char*, const char*> cases[] = {
      {".claude.json", ".claude.json"},
      {".cursor/mcp.json", ".cursor"},
      {"Library/Application Support/Code/User/settings.json", "Library/Application Support/Code"},
  };
  for (const auto& [relative, link] : cases) {
    auto result = rewrite(relative);
    ASSERT_TRUE(result.ok()) << relative << ": " << result.error().message();
    EXPECT_EQ(result->kind, RewriteOutcome::SymbolicLink) << relative;
    EXPECT_EQ(result->link, link);
  }
  // Nothing was written through any of the links, and no backups folder was made.
  EXPECT_EQ(read_file(outside("dotfiles/claude.json")), kOriginal);
  EXPECT_EQ(read_file(outside("dotfiles/cursor/mcp.json")), kOriginal);
  EXPECT_EQ(read_file(outside("dotfiles/deep/User/settings.json")), kOriginal);
  EXPECT_TRUE(S_ISLNK(lstat_of(at(".claude.json")).st_mode));
  EXPECT_FALSE(exists(outside("dotfiles/cursor/.quor-rewrite-tmp")));
  EXPECT_FALSE(exists(outside("data/agent-backups")));
}

TEST_F(AgentConfigWrite, FilesThatAreNotStrictJsonStayByteIdentical) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error_part;
  };
  const Case cases[] = {
      {"comment", "// mine\n{\"mcpServers\":{\"a\":{\"command\":\"node\"}}}", "line 1"},
      {"trailing comma", "{\"mcpServers\":{\"a\":{\"command\":\"node\",}}}", "line 1"},
      {"byte-order mark", "\xef\xbb\xbf{\"mcpServers\":{\"a\":{\"command\":\"node\"}}}", "line 1"},
      {"trailing text", "{\"mcpServers\":{\"a\":{\"command\":\"node\"}}}\nx", "line 2"},
      {"yaml", "mcpServers:\n  a:\n    command: node\n", "line 1"},
      {"not UTF-8", "{\"mcpServers\":{\"a\":{\"command\":\"n\xff\"}}}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_file(at(".mcp.json"), c.bytes);
    auto result = rewrite(".mcp.json");
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_NE(result.error().message().find(c.error_part), std::string::npos)
        << c.what << ": " << result.error().message();
    // On failure the file keeps its exact bytes, and no temporary or backup is left behind.
    EXPECT_EQ(read_file(at(".mcp.json")), c.bytes) << c.what;
    EXPECT_FALSE(exists(at(".quor-rewrite-tmp"))) << c.what;
  }
  EXPECT_FALSE(exists(outside("data/agent-backups")));
}

TEST_F(AgentConfigWrite, OwnerAndModeKept) {
  write_file(at(".mcp.json"), kOriginal);
  ASSERT_EQ(::chmod(at(".mcp.json").c_str(), 0604), 0);
  const bool privileged = ::geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(::chown(at(".mcp.json").c_str(), 4242, 4343), 0);
  }
  // A 077 umask would strip the group and other bits from a newly created file, so mode 0604
  // surviving shows that the mode is set explicitly.
  mode_t old_mask = ::umask(077);
  auto result = rewrite(".mcp.json");
  ::umask(old_mask);
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->kind, RewriteOutcome::Rewritten);
  struct stat st = lstat_of(at(".mcp.json"));
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // The foreign owner can only be set, and so checked, when running as the superuser; otherwise
  // only the effective user is expected.
  if (privileged) {
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  } else {
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST_F(AgentConfigWrite, LeftoverTemporaryIsRemovedNeverWrittenThrough) {
  write_file(outside("victim"), "precious");
  write_file(at(".cursor/mcp.json"), kOriginal);
  // A link at the temporary name must be removed, not opened and written through. A stale regular
  // file there is replaced as well.
  ASSERT_EQ(::symlink(outside("victim").c_str(), at(".cursor/.quor-rewrite-tmp").c_str()), 0);
  write_file(at(".roo/mcp.json"), kOriginal);
  write_file(at(".roo/.quor-rewrite-tmp"), "stale");

  for (const char* relative : {".cursor/mcp.json", ".roo/mcp.json"}) {
    auto result = rewrite(relative);
    ASSERT_TRUE(result.ok()) << relative << ": " << result.error().message();
    EXPECT_EQ(result->kind, RewriteOutcome::Rewritten);
    EXPECT_EQ(read_file(at(relative)), kProtected);
  }
  EXPECT_EQ(read_file(outside("victim")), "precious");
  EXPECT_FALSE(exists(at(".cursor/.quor-rewrite-tmp")));
  EXPECT_FALSE(exists(at(".roo/.quor-rewrite-tmp")));
}

TEST_F(AgentConfigWrite, AgentEditBetweenReadAndRenameIsReadAgain) {
  write_file(at(".mcp.json"), kOriginal);
  const std::string edited = R"({"mcpServers":{"git":{"command":"uvx","args":["mcp-git"]}}})";
  AgentRewriteOptions o = options();
  int calls = 0;
  // The hook runs before each replace attempt, with attempts numbered from 1. The edit on attempt
  // 1 makes the rewrite read the file again and succeed on attempt 2, hence calls == 2, and the
  // result wraps the edited server rather than the old one.
  o.before_replace = [&](int attempt) {
    ++calls;
    if (attempt == 1) write_file(at(".mcp.json"), edited);
  };
  auto result = rewrite(".mcp.json", o);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->kind, RewriteOutcome::Rewritten);
  EXPECT_EQ(calls, 2);
  const std::string text = read_file(at(".mcp.json"));
  EXPECT_NE(text.find("\"mcp-git\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"files\""), std::string::npos) << text;
  // The copy is of the text that was actually replaced.
  EXPECT_EQ(read_file(backup_of(".mcp.json")), edited);
}

TEST_F(AgentConfigWrite, AgentThatKeepsWritingWinsAndTheFileIsLeft) {
  write_file(at(".mcp.json"), kOriginal);
  AgentRewriteOptions o = options();
  // Every attempt rewrites the file with that attempt's number, so the rewrite never sees a stable
  // text.
  o.before_replace = [&](int attempt) {
    write_file(at(".mcp.json"), R"({"mcpServers":{"s":{"command":"edit)" + std::to_string(attempt) + "\"}}}");
  };
  auto result = rewrite(".mcp.json", o);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("kept changing"), std::string::npos);
  // edit3 is the text of the last attempt: after three attempts the rewrite gives up with "kept
  // changing", and it writes neither a temporary nor a backup.
  EXPECT_EQ(read_file(at(".mcp.json")), R"({"mcpServers":{"s":{"command":"edit3"}}})");
  EXPECT_FALSE(exists(at(".quor-rewrite-tmp")));
  EXPECT_FALSE(exists(backup_of(".mcp.json")));
}

TEST_F(AgentConfigWrite, OriginalKeptOncePrivately) {
  write_file(at(".mcp.json"), kOriginal);
  ASSERT_TRUE(rewrite(".mcp.json").ok());
  const std::string backup = backup_of(".mcp.json");
  EXPECT_EQ(read_file(backup), kOriginal);
  // The backup is readable only by its owner (0600) inside a 0700 folder. A .path file beside it
  // records the absolute path, followed by a newline.
  EXPECT_EQ(lstat_of(backup).st_mode & 07777, 0600u);
  EXPECT_EQ(lstat_of(outside("data/agent-backups")).st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(backup + ".path"), at(".mcp.json") + "\n");

  // The agent adds a server; the next start wraps it but keeps the first copy.
  write_file(at(".mcp.json"), R"({"mcpServers":{"new":{"command":"node"}}})");
  auto again = rewrite(".mcp.json");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->kind, RewriteOutcome::Rewritten);
  // The second rewrite wraps the new server but leaves the first backup as it was.
  EXPECT_EQ(read_file(backup), kOriginal);
}

// The copy goes to the data folder that start-up checked, whatever stands at
// its path by then.
TEST_F(AgentConfigWrite, OriginalKeptInTheOpenDataFolderWhateverItsPathNowNames) {
  write_file(at(".mcp.json"), kOriginal);
  // The options capture the open descriptor before the folder is renamed and its old path replaced
  // by a link. So the backup lands in the moved folder, and the link's target stays empty.
  const AgentRewriteOptions o = options();
  std::filesystem::rename(outside("data"), outside("moved"));
  std::filesystem::create_directories(outside("elsewhere"));
  ASSERT_EQ(::symlink(outside("elsewhere").c_str(), outside("data").c_str()), 0);
  ASSERT_TRUE(rewrite(".mcp.json", o).ok());
  EXPECT_EQ(read_file(outside("moved/agent-backups/") + agent_backup_name(at(".mcp.json"))), kOriginal);
  EXPECT_TRUE(std::filesystem::is_empty(outside("elsewhere")));
}

TEST_F(AgentConfigWrite, BackupFailureLeavesTheFileUntouched) {
  // A regular file at the backups folder's name makes the backup fail, and the rewrite stops
  // before replacing the file.
  write_file(outside("data/agent-backups"), "a file where the folder should be");
  write_file(at(".mcp.json"), kOriginal);
  auto result = rewrite(".mcp.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(read_file(at(".mcp.json")), kOriginal);
  EXPECT_FALSE(exists(at(".quor-rewrite-tmp")));
}

TEST_F(AgentConfigWrite, ThingsThatAreNotFiles) {
  std::filesystem::create_directories(at(".mcp.json"));
  auto dir = rewrite(".mcp.json");
  ASSERT_FALSE(dir.ok());
  // A folder at the file's path fails with error 21 (EISDIR), and a missing file below fails with
  // error 2 (ENOENT).
  EXPECT_NE(dir.error().message().find("(os error 21)"), std::string::npos) << dir.error().message();

  // A FIFO must not hang the daemon's start-up.
  ASSERT_EQ(::mkfifo(at(".claude.json").c_str(), 0600), 0);
  auto fifo = rewrite(".claude.json");
  ASSERT_FALSE(fifo.ok());

  auto missing = rewrite(".gemini/settings.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
}

TEST_F(AgentConfigWrite, TemporaryThatCannotBeMadeIsAnError) {
  // A folder at the temporary name is not removed; as with a folder the
  // daemon may not write, the file stays as it was.
  write_file(at(".kiro/settings/mcp.json"), kOriginal);
  write_file(at(".kiro/settings/.quor-rewrite-tmp/keep"), "x");
  // The rewrite fails on the temporary before writing the backup, so no backup exists, and the
  // folder at the temporary name keeps its content.
  auto result = rewrite(".kiro/settings/mcp.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(read_file(at(".kiro/settings/mcp.json")), kOriginal);
  EXPECT_EQ(read_file(at(".kiro/settings/.quor-rewrite-tmp/keep")), "x");
  EXPECT_FALSE(exists(backup_of(".kiro/settings/mcp.json")));
}

TEST_F(AgentConfigWrite, UnwritableFolderIsAnError) {
  // The superuser ignores mode bits, so the write could not be made to fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_file(at(".kiro/settings/mcp.json"), kOriginal);
  ASSERT_EQ(::chmod(at(".kiro/settings").c_str(), 0555), 0);
  auto result = rewrite(".kiro/settings/mcp.json");
  ::chmod(at(".kiro/settings").c_str(), 0755);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(read_file(at(".kiro/settings/mcp.json")), kOriginal);
}

}  // namespace
}  // namespace quor
