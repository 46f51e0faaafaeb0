/*
 * Tests parsing and loading of the session and hook policy files. parse_session_policy accepts any
 * TOML form of the sessions and clients tables and ignores unknown keys. It rejects the whole
 * document on a syntax error, a duplicate key, a wrong type for a known key, a missing mode, or a
 * mode other than lower-case "allow" or "block". parse_hook_blocked_tools never fails and keeps
 * only the string elements of blocked_tools. load_session_policy reads both files under HOME,
 * drops any file that is broken, not UTF-8 or not regular, and appends the hook names to the
 * session's global list.
 */
#include "types/session_policy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "types/tests/policy_test_support.h"

namespace quor {
namespace {

using testing::PolicyHome;
using testing::write_file;

ToolRule block(std::vector<std::string> tools) { return {RuleMode::Block, std::move(tools)}; }
ToolRule allow(std::vector<std::string> tools) { return {RuleMode::Allow, std::move(tools)}; }

// Each row must parse, and the result must equal the expected policy field for field.
TEST(SessionPolicyParse, AcceptedDocuments) {
  const struct {
    const char* name;
    std::string text;
    // Duplicate names and key spelling, blanks included, come through unchanged, and a rule
    // without tools has an empty list.
    SessionPolicy expected;
  } cases[] = {
      {"empty file", "", {}},
      {"only comments", "# nothing here\n", {}},
      {"table headers",
       "global_block = [\"a\", \"a\", \"b\"]\n"
       "[sessions.\"claude-code-42\"]\nmode = \"allow\"\ntools = [\"read\"]\n"
       "[clients.Cursor]\nmode = \"block\"\ntools = [\"*\"]\n"
       "[clients.\"VS Code\"]\nmode = \"allow\"\n",
       {{"a", "a", "b"},
        {{"claude-code-42", allow({"read"})}},
        {{"Cursor", block({"*"})}, {"VS Code", allow({})}}}},
      {"inline tables",
       "sessions = { \"s-1\" = { mode = \"block\", tools = [\"t\", \"u\"] } }\n"
       "clients = { Zed = { mode = \"allow\", tools = [] } }\n",
       {{}, {{"s-1", block({"t", "u"})}}, {{"Zed", allow({})}}}},
      {"dotted keys",
       "sessions.s.mode = \"block\"\nsessions.s.tools = [\"x\"]\n",
       {{}, {{"s", block({"x"})}}, {}}},
      {"unknown keys ignored whatever their value",
       "version = 3\nnotes = [1, true]\n[extra]\ndeep = { a = 1 }\n"
       "[sessions.s]\nmode = \"block\"\ncomment = 7\ntools = [\"x\"]\n[sessions.s.nested]\nk = 1\n",
       {{}, {{"s", block({"x"})}}, {}}},
      {"byte-order mark", "\xEF\xBB\xBFglobal_block = [\"x\"]\n", {{"x"}, {}, {}}},
      {"keys kept byte for byte", "[clients.\" Cursor \"]\nmode = \"block\"\n",
       {{}, {}, {{" Cursor ", block({})}}}},
  };
  for (const auto& c : cases) {
    auto got = parse_session_policy(c.text);
    // ASSERT stops at the first rejected row, since dereferencing an empty result would be
    // undefined.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// Any one fault voids the whole document, even when other rules in it are valid, as the last row
// shows.
TEST(SessionPolicyParse, DisregardedDocuments) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"syntax error", "global_block = [\"a\"\n"},
      {"duplicate key", "global_block = [\"a\"]\nglobal_block = [\"b\"]\n"},
      {"number in global_block", "global_block = [\"a\", 1]\n"},
      {"global_block a string", "global_block = \"a\"\n"},
      {"sessions a string", "global_block = [\"a\"]\nsessions = \"s\"\n"},
      {"rule a string", "sessions = { s = \"block\" }\n"},
      {"rule an array of tables", "[[sessions.s]]\nmode = \"block\"\n"},
      {"rule without mode", "global_block = [\"a\"]\n[clients.C]\ntools = [\"x\"]\n"},
      {"capitalised mode", "[sessions.s]\nmode = \"Allow\"\n"},
      {"unknown mode", "[sessions.s]\nmode = \"deny\"\n"},
      {"mode a number", "[sessions.s]\nmode = 1\n"},
      {"mode a one-key table", "[sessions.s]\nmode = { block = true }\n"},
      {"number in tools", "[clients.C]\nmode = \"block\"\ntools = [\"x\", 2]\n"},
      {"tools a string", "[clients.C]\nmode = \"block\"\ntools = \"x\"\n"},
      {"a character the TOML library must not see", "global_block = [\"a\"] \xC2\xA1\n"},
      {"one bad rule among good ones",
       "[sessions.a]\nmode = \"block\"\n[sessions.b]\nmode = \"BLOCK\"\n"},
  };
  // A rejected document yields no value at all, not a partial policy.
  for (const auto& c : cases) EXPECT_FALSE(parse_session_policy(c.text).has_value()) << c.name;
}

// Only string elements of blocked_tools are kept, in order and with duplicates; any other form of
// the key, its absence or invalid TOML gives an empty list rather than an error.
TEST(HookPolicyParse, BlockedTools) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"strings in order", "blocked_tools = [\"b\", \"a\", \"b\"]\n", {"b", "a", "b"}},
      {"other element types skipped",
       "blocked_tools = [\"X\", 3, true, [\"y\"], { t = 1 }, 1979-05-27, \"Z\"]\n", {"X", "Z"}},
      {"a single string", "blocked_tools = \"X\"\n", {}},
      {"a table", "[blocked_tools]\nX = true\n", {}},
      {"absent", "other = [\"X\"]\n", {}},
      {"not TOML", "blocked_tools = [\"X\"\n", {}},
      {"other keys ignored", "[hooks]\npre = \"x\"\n[[rules]]\nn = 1\n", {}},
      {"byte-order mark", "\xEF\xBB\xBF" "blocked_tools = [\"X\"]\n", {"X"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hook_blocked_tools(c.text), c.expected) << c.name;
}

// Each test gets its own temporary HOME with the quor folder already made, so both files start
// absent.
class SessionPolicyFiles : public ::testing::Test {
 protected:
  std::string session_file() const { return home_.quor() + "/session_policy.toml"; }
  std::string hook_file() const { return home_.quor() + "/hook_policy.toml"; }
  PolicyHome home_;
};

// The paths follow HOME, and a trailing slash on HOME makes no difference.
TEST_F(SessionPolicyFiles, PathsUnderHome) {
  EXPECT_EQ(session_policy_path(), session_file());
  EXPECT_EQ(hook_policy_path(), hook_file());
  testing::ScopedEnv slash("HOME", home_.path() + "/");
  EXPECT_EQ(session_policy_path(), session_file());
  // An empty HOME is no relative path into the working directory.
  testing::ScopedEnv empty("HOME", "");
  // Even with HOME empty, a path is still returned, and it is absolute.
  auto path = session_policy_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->front(), '/');
}

// Each row starts from no files, writes the ones given and compares the merged policy.
TEST_F(SessionPolicyFiles, LoadAndMerge) {
  const struct {
    const char* name;
    std::optional<std::string> session;  // none: no file
    std::optional<std::string> hook;
    // In the merge the session's global list stays as written, duplicates included, and each hook
    // name not yet present is appended once: session A, A, B with hook B, C, C, A gives A, A, B,
    // C.
    SessionPolicy expected;
  } cases[] = {
      {"neither file", std::nullopt, std::nullopt, {}},
      {"empty session file", "", std::nullopt, {}},
      {"hook names after the session's, each once",
       "global_block = [\"A\", \"A\", \"B\"]\n", "blocked_tools = [\"B\", \"C\", \"C\", \"A\"]\n",
       {{"A", "A", "B", "C"}, {}, {}}},
      {"broken session file keeps the hook names", "global_block = [\"A\"\n",
       "blocked_tools = [\"E\"]\n", {{"E"}, {}, {}}},
      {"one bad mode voids the session file",
       "global_block = [\"A\"]\n[clients.C]\nmode = \"Allow\"\n", "blocked_tools = [\"E\"]\n",
       {{"E"}, {}, {}}},
      {"broken hook file keeps the session file",
       "[sessions.s]\nmode = \"allow\"\ntools = [\"t\"]\n", "blocked_tools = \n",
       {{}, {{"s", allow({"t"})}}, {}}},
      {"session file not UTF-8", "global_block = [\"\xFF\"]\n", "blocked_tools = [\"E\"]\n",
       {{"E"}, {}, {}}},
      {"hook file not UTF-8", "global_block = [\"A\"]\n", "blocked_tools = [\"E\"] # \xC0\n",
       {{"A"}, {}, {}}},
  };
  for (const auto& c : cases) {
    // Removing both files first keeps one row's files from leaking into the next.
    std::filesystem::remove(session_file());
    std::filesystem::remove(hook_file());
    if (c.session) write_file(session_file(), *c.session);
    if (c.hook) write_file(hook_file(), *c.hook);
    EXPECT_EQ(load_session_policy(), c.expected) << c.name;
  }
}

// A FIFO, a directory and a link to a device all count as missing files, so the policy stays
// empty.
TEST_F(SessionPolicyFiles, FilesThatAreNotRegularContributeNothing) {
  // A FIFO would block a plain open until a writer came along.
  ASSERT_EQ(::mkfifo(hook_file().c_str(), 0600), 0);
  std::filesystem::create_directory(session_file());
  EXPECT_EQ(load_session_policy(), SessionPolicy{});
  // A device never ends.
  std::filesystem::remove(session_file());
  // The link resolves to a device, so following links does not by itself make the target
  // acceptable.
  std::filesystem::create_symlink("/dev/zero", session_file());
  EXPECT_EQ(load_session_policy(), SessionPolicy{});
}

// A link to a regular file is read through to its target.
TEST_F(SessionPolicyFiles, SymbolicLinksAreFollowed) {
  write_file(home_.path() + "/real.toml", "global_block = [\"L\"]\n");
  std::filesystem::create_symlink(home_.path() + "/real.toml", session_file());
  EXPECT_EQ(load_session_policy().global_block, std::vector<std::string>{"L"});
}

TEST(SessionPolicyLoad, EmptyPathsAreMissingFiles) {
  // Empty paths are treated as absent files, giving the empty policy rather than an error.
  EXPECT_EQ(load_session_policy("", ""), SessionPolicy{});
}

}  // namespace
}  // namespace quor
