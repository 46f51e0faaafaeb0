/*
 * Exercises the wake file kept beside an audit database, on Linux only. open creates or refuses a
 * "-wake" file next to the database path. A generation counter read through one opening advances
 * when another opening reports a release. Each opening can set a waiting mark that the other
 * openings of the same path can see. Two openings of one path show that this state passes through
 * the file rather than through a single object.
 */
#include "types/audit_writer_wake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using testing::TempDir;

#ifdef __linux__

TEST(AuditWriterWake, TheFileBesideTheDatabase) {
  TempDir dir;
  auto wake = AuditWriterWake::open(dir / "audit.db");
  ASSERT_NE(wake, nullptr);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "audit.db-wake").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Never through a link, and only for a plain file name.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.db-wake");
  // Because "linked.db-wake" already exists as a link, open fails, and the link's target is never
  // created, so open does not follow it.
  EXPECT_EQ(AuditWriterWake::open(dir / "linked.db"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  std::filesystem::create_directory(dir / "folder.db-wake");
  EXPECT_EQ(AuditWriterWake::open(dir / "folder.db"), nullptr);
  // In-memory and URI database names get no wake file at all.
  EXPECT_EQ(AuditWriterWake::open(":memory:"), nullptr);
  EXPECT_EQ(AuditWriterWake::open("file:" + (dir / "uri.db")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "uri.db-wake"));
}

TEST(AuditWriterWake, AReleaseWakesAWaiterOfAnotherOpening) {
  TempDir dir;
  auto holder = AuditWriterWake::open(dir / "audit.db");
  auto waiter = AuditWriterWake::open(dir / "audit.db");
  ASSERT_TRUE(holder && waiter);
  uint32_t seen = waiter->generation();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder->released();
  });
  auto t0 = std::chrono::steady_clock::now();
  // The 30-second timeout is far above the 50 ms release delay. Finishing under 20 seconds
  // therefore shows that the wait ended on the release, not on the timeout. The generation then
  // reads exactly one more than the value taken before waiting.
  waiter->wait(seen, std::chrono::seconds(30));
  release.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(waiter->generation(), seen + 1);
}

TEST(AuditWriterWake, WaitersAreSeenByOthersUntilTheyStopOrGo) {
  TempDir dir;
  auto a = AuditWriterWake::open(dir / "audit.db");
  auto b = AuditWriterWake::open(dir / "audit.db");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(b->others_waiting());
  a->set_waiting(true);
  EXPECT_TRUE(b->others_waiting());
  EXPECT_FALSE(a->others_waiting());  // not its own mark
  a->set_waiting(false);
  EXPECT_FALSE(b->others_waiting());
  a->set_waiting(true);
  a.reset();  // a waiter that goes away leaves no mark behind
  EXPECT_FALSE(b->others_waiting());
}

#endif

}  // namespace
}  // namespace quor
