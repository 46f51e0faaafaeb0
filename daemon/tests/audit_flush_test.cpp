/*
 * Tests the audit flush path. format_audit_records turns a deque of AuditRecord into an indented
 * JSON array, and flush_file_name names a file from UTC seconds plus a counter. flush_audit writes
 * a DaemonState's buffer to one new file in the folder that prepare_data_dir opened, and empties
 * the buffer only on success. The fixture pins the clock to one second so file names are
 * predictable. The cases cover permissions, a swapped or deleted folder, name collisions within a
 * second, and writes that fail part way.
 */
#include "daemon/audit_flush.h"
#include "daemon/data_dir.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using testing::FixedClock;
using testing::read_file;
using testing::sorted_file_names;
using testing::TempDir;

// Builds a tools/call record whose tool name and latency vary, so the formatter's null and omitted
// fields can be checked.
AuditRecord record(std::string timestamp, std::optional<std::string> tool, std::optional<double> latency) {
  return AuditRecord{"00000000000000ab", std::move(timestamp), "fs", "tools/call", std::move(tool), "audit",
                     "allowed", std::string(64, 'e'), latency};
}

TEST(FormatAuditRecords, PrettyArrayInDeclaredKeyOrder) {
  // An absent tool name prints as null and an absent latency drops the latency_ms key, a quote in
  // the name is escaped, an empty name stays an empty string, and 3.0 keeps its decimal point.
  std::deque<AuditRecord> records{record("t1", std::nullopt, std::nullopt), record("t2", "re\"ad", 12.5),
                                  record("t3", "", 3.0)};
  const std::string hash(64, 'e');
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"00000000000000ab\",\n"
      "    \"timestamp\": \"t1\",\n"
      "    \"server_id\": \"fs\",\n"
      "    \"method\": \"tools/call\",\n"
      "    \"tool_name\": null,\n"
      "    \"gate\": \"audit\",\n"
      "    \"verdict\": \"allowed\",\n"
      "    \"entry_hash\": \"" + hash + "\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"00000000000000ab\",\n"
      "    \"timestamp\": \"t2\",\n"
      "    \"server_id\": \"fs\",\n"
      "    \"method\": \"tools/call\",\n"
      "    \"tool_name\": \"re\\\"ad\",\n"
      "    \"gate\": \"audit\",\n"
      "    \"verdict\": \"allowed\",\n"
      "    \"entry_hash\": \"" + hash + "\",\n"
      "    \"latency_ms\": 12.5\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"00000000000000ab\",\n"
      "    \"timestamp\": \"t3\",\n"
      "    \"server_id\": \"fs\",\n"
      "    \"method\": \"tools/call\",\n"
      "    \"tool_name\": \"\",\n"
      "    \"gate\": \"audit\",\n"
      "    \"verdict\": \"allowed\",\n"
      "    \"entry_hash\": \"" + hash + "\",\n"
      "    \"latency_ms\": 3.0\n"
      "  }\n"
      "]";
  EXPECT_EQ(format_audit_records(records), expected);
}

TEST(FormatAuditRecords, AGapIsARecordOfItsOwn) {
  // A record with records_dropped set is expected to print only that count, the timestamp and the
  // entry hash, ahead of the ordinary record that follows it.
  AuditRecord gap;
  gap.records_dropped = 17;
  gap.timestamp = "2024-05-01T10:20:30+00:00";
  gap.entry_hash = std::string(64, 'd');
  std::deque<AuditRecord> records{gap, record("t1", std::nullopt, std::nullopt)};
  const std::string text = format_audit_records(records);
  const std::string expected_gap =
      "[\n"
      "  {\n"
      "    \"records_dropped\": 17,\n"
      "    \"timestamp\": \"2024-05-01T10:20:30+00:00\",\n"
      "    \"entry_hash\": \"" + std::string(64, 'd') + "\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": ";
  EXPECT_EQ(text.substr(0, expected_gap.size()), expected_gap);
}

TEST(FlushFileName, UtcSecondsThenAnOrderedSuffix) {
  UtcTime t{1'714'558'830, 999'000'000};  // 2024-05-01T10:20:30.999Z
  // The 999 ms fraction is dropped because the name uses whole seconds, and counter 0 adds no
  // suffix.
  EXPECT_EQ(flush_file_name(t, 0), "20240501-102030.json");
  // A nonzero counter follows an underscore and is padded to six digits, so 1 gives _000001.
  EXPECT_EQ(flush_file_name(t, 1), "20240501-102030_000001.json");
  // Sorting the names gives the order in which the files were written.
  std::vector<std::string> in_time_order{flush_file_name({t.seconds - 1, 0}, 0), flush_file_name({t.seconds - 1, 0}, 9),
                                         flush_file_name(t, 0),  flush_file_name(t, 1),
                                         flush_file_name(t, 2),  flush_file_name(t, 10),
                                         flush_file_name({t.seconds + 1, 0}, 0)};
  std::vector<std::string> sorted = in_time_order;
  std::sort(sorted.begin(), sorted.end());
  // Plain string order matches write order. '.' sorts before '_', so a second's bare name comes
  // before its suffixed ones. Zero padding puts _000002 before _000010. The next second's larger
  // digit outranks any suffix of the second before it.
  EXPECT_EQ(sorted, in_time_order);
}

// Each test gets a fresh temporary folder, a clock fixed at one whole second, and a DaemonState
// built from both.
class FlushAuditTest : public ::testing::Test {
 protected:
  DaemonConfig config() {
    DaemonConfig c;
    c.data_dir = dir / "data";
    return c;
  }
  std::string audit_dir() { return dir / "data/audit"; }
  void SetUp() override {
    auto folder = prepare_data_dir(dir / "data");
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    // The opened folder is handed to the state, and later flushes write there even if the
    // configured path changes.
    state.data_folder = std::move(*folder);
  }

  TempDir dir;
  FixedClock clock{UtcTime{1'714'558'830, 0}};
  // Members are built in declaration order, so dir exists before config() reads it and clock
  // exists before state is given it.
  DaemonState state{config(), clock};
};

TEST_F(FlushAuditTest, EmptyBufferCreatesNothing) {
  ASSERT_TRUE(flush_audit(state).ok());
  EXPECT_TRUE(sorted_file_names(audit_dir()).empty());
}

TEST_F(FlushAuditTest, WritesTheBufferAndEmptiesItKeepingTheChainHead) {
  // With umask 0, the modes checked below come only from what flush_audit and prepare_data_dir
  // request.
  testing::ScopedUmask open_umask(0);
  buffer_audit_record(state, record("t1", std::nullopt, std::nullopt));
  buffer_audit_record(state, record("t2", "x", 1.0));
  state.last_hash = "head";
  std::string expected = format_audit_records(state.audit_buffer);
  ASSERT_TRUE(flush_audit(state).ok());
  EXPECT_TRUE(state.audit_buffer.empty());
  EXPECT_EQ(state.audit_buffer_bytes, 0u);
  // last_hash was set by hand after buffering, and the flush must leave it as it is.
  EXPECT_EQ(state.last_hash, "head");
  EXPECT_EQ(sorted_file_names(audit_dir()), std::vector<std::string>{"20240501-102030.json"});
  EXPECT_EQ(read_file(audit_dir() + "/20240501-102030.json"), expected);
  // Only the account reads them, whatever the umask.
  EXPECT_EQ(testing::mode_of(audit_dir() + "/20240501-102030.json"), 0600u);
  EXPECT_EQ(testing::mode_of(dir / "data"), 0700u);
  EXPECT_EQ(testing::mode_of(audit_dir()), 0700u);
}

// Whatever stands at the configured path later, the records go to the
// folder that start-up checked.
TEST_F(FlushAuditTest, AFolderSwappedAfterStartRedirectsNoFile) {
  std::filesystem::rename(dir / "data", dir / "moved");
  std::filesystem::create_directories(dir / "elsewhere/audit");
  // The configured path now leads by symlink to a different folder that has an audit folder of its
  // own.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "data").c_str()), 0);
  buffer_audit_record(state, record("t1", std::nullopt, std::nullopt));
  ASSERT_TRUE(flush_audit(state).ok());
  EXPECT_EQ(sorted_file_names(dir / "moved/audit"), std::vector<std::string>{"20240501-102030.json"});
  EXPECT_TRUE(sorted_file_names(dir / "elsewhere/audit").empty());
}

TEST_F(FlushAuditTest, AFolderDeletedAfterStartIsMadeAgainAndGetsTheRecords) {
  std::filesystem::remove_all(dir / "data");
  buffer_audit_record(state, record("t1", std::nullopt, std::nullopt));
  std::string expected = format_audit_records(state.audit_buffer);
  ASSERT_TRUE(flush_audit(state).ok());
  EXPECT_EQ(read_file(audit_dir() + "/20240501-102030.json"), expected);
  // The recreated data folder gets owner-only permissions, matching the 0700 checked for a fresh
  // one.
  EXPECT_EQ(std::filesystem::status(dir / "data").permissions(), std::filesystem::perms::owner_all);
}

TEST_F(FlushAuditTest, FlushesInOneSecondNeverReplaceEachOther) {
  std::filesystem::create_directories(audit_dir());
  // A file of that second that this daemon did not write stays as it is.
  testing::write_file(audit_dir() + "/20240501-102030.json", "theirs");
  std::vector<std::string> contents;
  for (const char* t : {"a", "b", "c"}) {
    buffer_audit_record(state, record(t, std::nullopt, std::nullopt));
    contents.push_back(format_audit_records(state.audit_buffer));
    // Each flush in this second finds its name taken and moves to the next counter, so a, b and c
    // land in _000001, _000002 and _000003.
    ASSERT_TRUE(flush_audit(state).ok());
  }
  // A new second starts the counter over, so d gets the bare name.
  clock.time.seconds += 1;
  buffer_audit_record(state, record("d", std::nullopt, std::nullopt));
  ASSERT_TRUE(flush_audit(state).ok());

  std::vector<std::string> expected_names{"20240501-102030.json", "20240501-102030_000001.json",
                                          "20240501-102030_000002.json", "20240501-102030_000003.json",
                                          "20240501-102031.json"};
  EXPECT_EQ(sorted_file_names(audit_dir()), expected_names);
  EXPECT_EQ(read_file(audit_dir() + "/20240501-102030.json"), "theirs");
  // Each file holds only the record buffered since the previous flush.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(audit_dir() + "/" + expected_names[i + 1]), contents[i]);
}

TEST_F(FlushAuditTest, RegularFileInPlaceOfTheFolderKeepsTheBufferUntilItIsGone) {
  std::filesystem::remove(audit_dir());
  testing::write_file(audit_dir(), "not a folder");
  buffer_audit_record(state, record("t1", std::nullopt, std::nullopt));
  buffer_audit_record(state, record("t2", std::nullopt, std::nullopt));
  std::string expected = format_audit_records(state.audit_buffer);

  Status failed = flush_audit(state);
  ASSERT_FALSE(failed.ok());
  // The flush fails because the regular file holds the audit folder's path, and the message
  // carries the OS error text and number.
  EXPECT_EQ(failed.error().message(), "File exists (os error 17)");
  // Both records stay buffered for a later try.
  EXPECT_EQ(state.audit_buffer.size(), 2u);

  std::filesystem::remove(audit_dir());
  ASSERT_TRUE(flush_audit(state).ok());
  // Once the path is free, the same flush succeeds and writes both records in the order they were
  // buffered.
  EXPECT_EQ(read_file(audit_dir() + "/20240501-102030.json"), expected);
}

TEST_F(FlushAuditTest, FailedWriteLeavesNoPartialFile) {
  std::filesystem::create_directories(audit_dir());
  for (int i = 0; i < 100; ++i) buffer_audit_record(state, record("t" + std::to_string(i), std::nullopt, 1.5));
  std::deque<AuditRecord> before = state.audit_buffer;

  // A file-size limit makes the write stop part way.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that passing the limit makes the write return an error instead of ending
  // the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status failed = flush_audit(state);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "File too large (os error 27)");
  // The part-written file is gone and the buffer still matches its copy, record for record.
  EXPECT_TRUE(sorted_file_names(audit_dir()).empty());
  EXPECT_EQ(state.audit_buffer, before);

  ASSERT_TRUE(flush_audit(state).ok());
  // The failed attempt left no file behind, so the retry takes the bare name of the second.
  EXPECT_EQ(sorted_file_names(audit_dir()), std::vector<std::string>{"20240501-102030.json"});
}

}  // namespace
}  // namespace quor
