/*
 * Tests the capture selection file and its helpers. TOML text is parsed into sets of session and
 * client names. A session or client is selected by exact match against either set. capture.toml is
 * found under the home directory. A store hands out snapshots and re-parses only when the file's
 * modification time changes. Parsing is all-or-nothing, so a malformed or mistyped file selects
 * nothing rather than part of its lists.
 */
#include "types/capture_config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "types/tests/scratch_home.h"

namespace quor {
namespace {

using testing::TempHome;
using audit_testing::write_bytes;
using Set = std::unordered_set<std::string>;

TEST(CaptureConfigParse, AcceptsTheWholeFileOrNothing) {
  const struct {
    const char* what;
    std::string text;
    Set sessions, clients;
  } cases[] = {
      {"both lists", "sessions = [\"cursor-4242\"]\nclients = [\"Claude Code\", \"Cursor\"]\n", {"cursor-4242"},
       {"Claude Code", "Cursor"}},
      {"empty file", "", {}, {}},
      {"one list only", "clients = [\"goose\"]", {}, {"goose"}},
      {"repeated entries collapse", "sessions = [\"a-1\", \"a-1\", \"b-2\"]", {"a-1", "b-2"}, {}},
      {"empty string is an entry", "clients = [\"\"]", {}, {""}},
      {"other root keys ignored",
       "enabled = true\nclients = [\"Zed\"]\n[extra]\nsessions = 5\n[[more]]\nx = 1\n", {}, {"Zed"}},
      {"byte-order mark", "\xEF\xBB\xBFsessions = [\"zed-1\"]", {"zed-1"}, {}},
      {"sessions a single string", "sessions = \"cursor-4242\"\nclients = [\"Cursor\"]", {}, {}},
      {"number inside a list", "sessions = [\"a-1\", 2]\nclients = [\"Cursor\"]", {}, {}},
      {"table instead of list", "clients = { name = \"Cursor\" }", {}, {}},
      {"duplicated key", "clients = [\"a\"]\nclients = [\"b\"]", {}, {}},
      {"not TOML", "clients = [\"a\"", {}, {}},
      {"not UTF-8", "clients = [\"\xC3(\"]", {}, {}},
      {"a character the TOML library must not see", "clients = [\"a\"]\n\xEF\xBB\xAC", {}, {}},
      {"non-ASCII inside strings and comments", "# caf\xC3\xA9\nclients = [\"\xC3\xA9\"]", {}, {"\xC3\xA9"}},
  };
  // Any wrong type, duplicate key, invalid UTF-8 or syntax error leaves both sets empty, even when
  // the other list is well formed. Unknown root keys and tables are ignored, and repeated entries
  // collapse into one.
  for (const auto& c : cases) {
    CaptureConfig config = parse_capture_config(c.text);
    EXPECT_EQ(config.sessions, c.sessions) << c.what;
    EXPECT_EQ(config.clients, c.clients) << c.what;
  }
}

TEST(CaptureConfigSelection, EitherListSelectsByExactMatch) {
  CaptureConfig config;
  config.sessions = {"cursor-4242"};
  config.clients = {"Cursor", ""};
  const struct {
    const char* session;
    const char* client;
    bool captured;
  } cases[] = {
      {"cursor-4242", "Zed", true},      {"cursor-4243", "Zed", false}, {"zed-1", "Cursor", true},
      {"zed-1", "cursor", false},        {"x-1", "", true},             {"CURSOR-4242", "Zed", false},
  };
  // Matching is case-sensitive, and a hit in either list is enough. "zed-1" with client "Cursor"
  // is captured through the client list alone, and the empty client name matches because "" was
  // put in the list.
  for (const auto& c : cases)
    EXPECT_EQ(is_capture_enabled(config, c.session, c.client), c.captured) << c.session << " / " << c.client;
  // With both lists empty nothing is captured, not even empty names.
  EXPECT_FALSE(is_capture_enabled(CaptureConfig{}, "", ""));
}

TEST(CaptureConfigLoad, ReadsCaptureTomlUnderHome) {
  TempHome home;
  EXPECT_EQ(capture_config_path(), home.quor() + "/capture.toml");
  EXPECT_TRUE(load_capture_config().clients.empty()) << "no file";
  std::filesystem::create_directories(home.quor());
  write_bytes(home.quor() + "/capture.toml", "clients = [\"Cursor\"]");
  EXPECT_EQ(load_capture_config().clients, Set{"Cursor"});

  // Neither a directory nor a FIFO in its place is read (a FIFO would block).
  std::filesystem::remove(home.quor() + "/capture.toml");
  // A FIFO in place of the file must be rejected before it is opened, since opening it for reading
  // would wait for a writer.
  ASSERT_EQ(::mkfifo((home.quor() + "/capture.toml").c_str(), 0600), 0);
  EXPECT_TRUE(load_capture_config().clients.empty());
  std::filesystem::remove(home.quor() + "/capture.toml");
  std::filesystem::create_directories(home.quor() + "/capture.toml");
  EXPECT_TRUE(load_capture_config().clients.empty());
}

// Sets the modification time exactly, so a change never hides within the
// file system's timestamp granularity.
void set_mtime(const std::string& path, time_t seconds, long nanos) {
  // The access and modification times both get the same value. Flag 0 means a symbolic link would
  // be followed.
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CaptureStoreReload, FollowsTheFileModificationTime) {
  TempHome home;
  std::filesystem::create_directories(home.quor());
  std::string path = home.quor() + "/capture.toml";
  CaptureStore store;
  EXPECT_EQ(store.path(), path);
  auto none = store.current();
  EXPECT_TRUE(none->sessions.empty() && none->clients.empty());
  // current() hands back the same shared snapshot while nothing changes, so pointer equality tells
  // whether a reload happened.
  EXPECT_EQ(store.current(), none) << "no file, no reload";

  write_bytes(path, "sessions = [\"cursor-1\"]");
  set_mtime(path, 1700000000, 1);
  auto first = store.current();
  EXPECT_EQ(first->sessions, Set{"cursor-1"}) << "created after start-up";

  // Same time to the nanosecond: the new content is not noticed yet.
  write_bytes(path, "sessions = [\"cursor-2\"]");
  set_mtime(path, 1700000000, 1);
  // Only the timestamp is compared, not the contents, so a rewrite with an identical modification
  // time keeps the old snapshot.
  EXPECT_EQ(store.current(), first);

  // A time that moves backwards is a change too.
  set_mtime(path, 1600000000, 0);
  auto second = store.current();
  EXPECT_EQ(second->sessions, Set{"cursor-2"});
  EXPECT_EQ(first->sessions, Set{"cursor-1"}) << "a held snapshot never changes";

  write_bytes(path, "sessions = [");
  set_mtime(path, 1600000001, 0);
  // A parse failure still replaces the snapshot with an empty one rather than keeping the last
  // good lists.
  EXPECT_TRUE(store.current()->sessions.empty()) << "a broken edit selects nothing";

  std::filesystem::remove(path);
  EXPECT_TRUE(store.current()->sessions.empty()) << "deleted";
}

}  // namespace
}  // namespace quor
