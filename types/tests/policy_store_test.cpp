/*
 * Tests PolicyStore, which fixes the session and hook policy paths from HOME when it is created
 * and hands out immutable SessionPolicy snapshots through current(). Each call to current()
 * compares both files' modification times, to the nanosecond, with those seen at the last load.
 * Any difference, including a file appearing, vanishing or moving back in time, re-reads both
 * files into a new snapshot. Equal times return the same object even if the content changed.
 * Callers may keep an old snapshot after a reload, and a store with empty paths never reads
 * anything.
 */
#include "types/policy_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "types/tests/policy_test_support.h"

namespace quor {
namespace {

using testing::set_mtime;
using testing::PolicyHome;
using testing::write_file;
using Names = std::vector<std::string>;

class PolicyStoreTest : public ::testing::Test {
 public:
  std::string session_file() const { return home_.quor() + "/session_policy.toml"; }
  std::string hook_file() const { return home_.quor() + "/hook_policy.toml"; }

  // Setting the time after writing lets each step choose the exact timestamp the store sees,
  // whatever the file system clock says.
  void write_session(const Names& names, int64_t sec, int64_t nsec) {
    write_file(session_file(), "global_block = " + toml_list(names) + "\n");
    set_mtime(session_file(), sec, nsec);
  }
  void write_hook(const Names& names, int64_t sec, int64_t nsec) {
    write_file(hook_file(), "blocked_tools = " + toml_list(names) + "\n");
    set_mtime(hook_file(), sec, nsec);
  }

  // out.size() > 1 is false only before the first name is added, so no comma precedes it; {"a",
  // "b"} gives ["a", "b"]. Names are not escaped.
  static std::string toml_list(const Names& names) {
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ", \"" : "\"") + n + "\"";
    return out + "]";
  }

  PolicyHome home_;
};

TEST_F(PolicyStoreTest, PathsTakenFromHomeAtCreation) {
  PolicyStore store = PolicyStore::create();
  EXPECT_EQ(store.session_path(), session_file());
  EXPECT_EQ(store.hook_path(), hook_file());
}

// Each step changes the files, then asks the store once. A reload shows as a
// new snapshot object; an unnoticed change keeps the old one.
TEST_F(PolicyStoreTest, ReloadsOnlyWhenATimeDiffers) {
  struct Step {
    const char* name;
    std::function<void(PolicyStoreTest&)> change;
    bool reload;
    Names expected;
  };
  // Steps run in order and depend on the files the earlier steps left behind.
  const Step steps[] = {
      {"both files still missing", [](auto&) {}, false, {}},
      {"session file appears", [](auto& t) { t.write_session({"a"}, 100, 0); }, true, {"a"}},
      {"nothing changed", [](auto&) {}, false, {"a"}},
      {"new content, same time to the nanosecond",
       [](auto& t) { t.write_session({"b"}, 100, 0); }, false, {"a"}},
      {"one nanosecond later", [](auto& t) { set_mtime(t.session_file(), 100, 1); }, true, {"b"}},
      {"time set back", [](auto& t) { t.write_session({"c"}, 50, 0); }, true, {"c"}},
      {"session content changed unnoticed", [](auto& t) { t.write_session({"d"}, 50, 0); }, false,
       {"c"}},
      {"only the hook file appears: both files read again",
       [](auto& t) { t.write_hook({"h"}, 10, 5); }, true, {"d", "h"}},
      {"touched without a change of content", [](auto& t) { set_mtime(t.hook_file(), 11, 0); },
       true, {"d", "h"}},
      {"session file deleted",
       [](auto& t) { std::filesystem::remove(t.session_file()); }, true, {"h"}},
      {"hook file deleted", [](auto& t) { std::filesystem::remove(t.hook_file()); }, true, {}},
  };
  // The store is created before either file exists, so the first step checks that two missing
  // files give an empty snapshot that does not change.
  PolicyStore store = PolicyStore::create();
  std::shared_ptr<const SessionPolicy> last = store.current();
  for (const Step& step : steps) {
    step.change(*this);
    std::shared_ptr<const SessionPolicy> now = store.current();
    // Pointer identity shows whether a reload happened.
    EXPECT_EQ(now != last, step.reload) << step.name;
    EXPECT_EQ(now->global_block, step.expected) << step.name;
    last = now;
  }
}

TEST_F(PolicyStoreTest, HeldSnapshotSurvivesAReload) {
  write_session({"old"}, 100, 0);
  PolicyStore store = PolicyStore::create();
  std::shared_ptr<const SessionPolicy> held = store.current();
  write_session({"new"}, 200, 0);
  std::shared_ptr<const SessionPolicy> fresh = store.current();
  EXPECT_EQ(held->global_block, Names{"old"});
  EXPECT_EQ(fresh->global_block, Names{"new"});
  // Without a change in between, current() hands back the same object.
  EXPECT_EQ(store.current(), fresh);
  // Once the store has moved on, the caller holds the last reference.
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(PolicyStoreTest, SessionRulesReloadWithTheirFile) {
  write_file(session_file(), "[clients.Cursor]\nmode = \"block\"\ntools = [\"x\"]\n");
  set_mtime(session_file(), 100, 0);
  PolicyStore store = PolicyStore::create();
  // at() throws if the Cursor entry was not loaded.
  EXPECT_EQ(store.current()->clients.at("Cursor").tools, Names{"x"});
  // A failed edit drops the file's rules until it is fixed.
  write_file(session_file(), "[clients.Cursor]\nmode = \"Block\"\n");
  // A new time is needed for the store to notice the rewrite; the capitalised mode makes the whole
  // file invalid.
  set_mtime(session_file(), 101, 0);
  EXPECT_TRUE(store.current()->clients.empty());
  // A mode without a tools key is accepted again once the file is valid.
  write_file(session_file(), "[clients.Cursor]\nmode = \"allow\"\n");
  set_mtime(session_file(), 102, 0);
  EXPECT_EQ(store.current()->clients.at("Cursor").mode, RuleMode::Allow);
}

TEST(PolicyStoreNoPaths, AlwaysTheEmptyPolicy) {
  PolicyStore store = PolicyStore::create("", "");
  auto first = store.current();
  EXPECT_EQ(*first, SessionPolicy{});
  // Repeated calls return the very same snapshot.
  EXPECT_EQ(store.current(), first);
}

}  // namespace
}  // namespace quor
