/*
 * Drives DaemonState through handle_message with register, audit, policy and status messages, then
 * checks the replies and the state left behind. That state is the server map, the call and block
 * totals, and an audit buffer whose records form a hash chain ending in last_hash. A FixedClock
 * supplies times, and the state reads it through the reference it was built with, so advancing the
 * clock shows in later entries. AuditBufferLimits bound the buffer by record count and by bytes,
 * with dropped records accounted for by a gap record at the front. ServerLimits bound the id
 * length and the number of servers.
 */
#include "daemon/daemon_state.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "daemon/audit_flush.h"
#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using testing::FixedClock;
using testing::LogCapture;

// Builds an audit message with a fixed method and gate, so only server, tool, verdict and
// timestamp vary between tests.
IpcMessage::Audit audit(std::string server, std::optional<std::string> tool, std::string verdict,
                        std::string timestamp = "2024-05-01T10:00:00+00:00") {
  IpcMessage::Audit a;
  a.server_id = std::move(server);
  a.method = "tools/call";
  a.tool_name = std::move(tool);
  a.gate = "audit";
  a.verdict = std::move(verdict);
  a.timestamp = std::move(timestamp);
  return a;
}

class DaemonStateTest : public ::testing::Test {
 protected:
  FixedClock clock{UtcTime{1'714'558'830, 123'000'000}};  // 2024-05-01T10:20:30.123
  DaemonState state{DaemonConfig{}, clock};
};

// A second registration of the same id replaces the entry. The new entry has the new pid, zero
// counts and the time taken from the clock at registration.
TEST_F(DaemonStateTest, RegisterCreatesOrReplacesTheEntry) {
  EXPECT_EQ(handle_message(state, IpcMessage::Register{"fs", 41, "s1"}), IpcReply(IpcReply::Ok{"registered fs"}));
  handle_message(state, audit("fs", "read", "blocked"));
  ASSERT_EQ(state.servers.at("fs").calls_today, 1u);

  // Moving the clock one second on shows that the entry's time comes from this registration, not
  // the first.
  clock.time.seconds += 1;
  handle_message(state, IpcMessage::Register{"fs", 42, ""});
  ServerInfo expected{"fs", true, 42, 0, 0, "2024-05-01T10:20:31.123+00:00"};
  EXPECT_EQ(state.servers.at("fs"), expected);
  EXPECT_EQ(state.servers.size(), 1u);
  // Registration leaves the totals and the chain alone.
  EXPECT_EQ(state.total_calls, 1u);
  EXPECT_EQ(state.audit_buffer.size(), 1u);
}

// Each entry_hash is the SHA-256 hex of the previous hash followed by server, method, tool, gate,
// verdict and timestamp, with no separators. The first record starts from 64 '0' characters, and
// an absent tool adds nothing.
TEST_F(DaemonStateTest, AuditChainsOnThePreviousRecord) {
  EXPECT_EQ(handle_message(state, audit("fs", "read", "allowed", "t1")), IpcReply(IpcReply::Ok{"audit recorded"}));
  handle_message(state, audit("git", std::nullopt, "blocked", "t2"));

  ASSERT_EQ(state.audit_buffer.size(), 2u);
  const AuditRecord& first = state.audit_buffer[0];
  const AuditRecord& second = state.audit_buffer[1];
  std::string first_hash = sha256_hex(std::string(64, '0') + "fs" + "tools/call" + "read" + "audit" + "allowed" + "t1");
  EXPECT_EQ(first.entry_hash, first_hash);
  EXPECT_EQ(second.entry_hash, sha256_hex(first_hash + "git" + "tools/call" + "audit" + "blocked" + "t2"));
  EXPECT_EQ(state.last_hash, second.entry_hash);
  EXPECT_EQ(first.timestamp, "t1");
  EXPECT_EQ(second.tool_name, std::nullopt);
  // Ids are 16 lowercase hex digits and differ between records.
  EXPECT_EQ(first.id.size(), 16u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.id, second.id);
}

// With no separators, a missing tool and an empty one concatenate alike and give equal hashes. The
// stored tool_name still keeps the empty string.
TEST_F(DaemonStateTest, AbsentAndEmptyToolNamesHashAlike) {
  DaemonState a{DaemonConfig{}, clock};
  DaemonState b{DaemonConfig{}, clock};
  handle_message(a, audit("fs", std::nullopt, "allowed"));
  handle_message(b, audit("fs", "", "allowed"));
  EXPECT_EQ(a.last_hash, b.last_hash);
  EXPECT_EQ(b.audit_buffer[0].tool_name, std::optional<std::string>(""));
}

// The verdict is compared exactly: a different case or a trailing space is not a block, yet every
// audit is counted.
TEST_F(DaemonStateTest, OnlyTheExactVerdictBlockedCountsAsABlock) {
  handle_message(state, IpcMessage::Register{"fs", 1, ""});
  struct Case {
    const char* verdict;
    bool blocked;
  };
  for (Case c : {Case{"blocked", true}, Case{"Blocked", false}, Case{"blocked ", false}, Case{"allowed", false}}) {
    uint64_t before = state.blocked_calls;
    handle_message(state, audit("fs", "read", c.verdict, "2024-05-01T11:00:00+00:00"));
    EXPECT_EQ(state.blocked_calls - before, c.blocked ? 1u : 0u) << c.verdict;
  }
  EXPECT_EQ(state.total_calls, 4u);
  // An audit sets the server's time to the record's own timestamp, not the clock's, and raises its
  // call and block counts.
  ServerInfo expected{"fs", true, 1, 4, 1, "2024-05-01T11:00:00+00:00"};
  EXPECT_EQ(state.servers.at("fs"), expected);
}

// The totals and the buffer take the record even though no server entry exists for it.
TEST_F(DaemonStateTest, AuditForAnUnregisteredServerIsCountedButCreatesNoEntry) {
  handle_message(state, audit("ghost", "x", "blocked"));
  EXPECT_TRUE(state.servers.empty());
  EXPECT_EQ(state.total_calls, 1u);
  EXPECT_EQ(state.blocked_calls, 1u);
  EXPECT_EQ(state.audit_buffer.size(), 1u);
}

TEST_F(DaemonStateTest, PolicyAndStatusReplies) {
  // With an empty config, any server gets a single wildcard rule.
  IpcReply::Policy policy{"any", {PolicyRule{"*", true, {}, "full"}}, std::string(64, '0')};
  EXPECT_EQ(handle_message(state, IpcMessage::PolicyRequest{"any"}), IpcReply(policy));

  EXPECT_EQ(handle_message(state, IpcMessage::StatusRequest{}), IpcReply(IpcReply::Status{{}, 0, 0, false}));

  handle_message(state, IpcMessage::Register{"fs", 7, ""});
  handle_message(state, audit("fs", "read", "blocked", "t9"));
  IpcReply::Status status{{ServerInfo{"fs", true, 7, 1, 1, "t9"}}, 1, 1, false};
  EXPECT_EQ(handle_message(state, IpcMessage::StatusRequest{}), IpcReply(status));
}

// The buffer as a flush file would hold it.
std::vector<Json> as_flushed(const std::deque<AuditRecord>& buffer) {
  auto doc = parse_json(format_audit_records(buffer));
  EXPECT_TRUE(doc.ok());
  return doc ? doc->as_array() : std::vector<Json>{};
}

// The limits are {records, bytes}. Six records into room for 3 keep a gap plus t4 and t5, with 4
// dropped. Into room for the bytes of two records, they keep a gap plus t5, with 5 dropped.
TEST(AuditBuffer, KeepsTheNewestRecordsWithinItsLimitsAndAccountsForTheRest) {
  FixedClock clock{UtcTime{0, 0}};
  struct Case {
    const char* name;
    AuditBufferLimits limits;
    size_t kept;  // records, besides the one gap
  };
  // The byte estimate for one record: its struct plus the lengths of the id (16), "fs", "t0",
  // "tools/call", "read", "audit", "allowed" and the 64-character hash.
  const size_t one = sizeof(AuditRecord) + 16 + 2 + 2 + 10 + 4 + 5 + 7 + 64;
  for (const Case& c : {Case{"by_count", {3, 1u << 30}, 2}, Case{"by_bytes", {1000, 2 * one}, 1}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    DaemonState state{DaemonConfig{}, clock, c.limits};
    for (int i = 0; i < 6; ++i) handle_message(state, audit("fs", "read", "allowed", "t" + std::to_string(i)));
    ASSERT_EQ(state.audit_buffer.size(), c.kept + 1);
    EXPECT_EQ(state.audit_buffer.back().timestamp, "t5");
    const AuditRecord& gap = state.audit_buffer.front();
    EXPECT_EQ(gap.records_dropped, 6 - c.kept);
    // The gap's time comes from the clock, here zero seconds, not from any dropped record.
    EXPECT_EQ(gap.timestamp, "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(state.total_calls, 6u);
    // The chain runs on through the gap.
    EXPECT_EQ(testing::check_audit_chain(as_flushed(state.audit_buffer)), "");
    auto events = log.events();
    // One warning covers the whole overflow, not one per dropped record.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("WARN quor_daemon: audit buffer full, dropping oldest records", 0), 0u) << events[0];

    // After records reach a file, a new outage warns again.
    clear_audit_buffer(state);
    for (int i = 0; i < 6; ++i) handle_message(state, audit("fs", "read", "allowed", "u" + std::to_string(i)));
    EXPECT_EQ(log.events().size(), 2u);
  }
}

// With room for 4, the batch holds a gap for 3 plus a3..a5, and the later run holds a gap for
// b0..b2 plus b3..b5. Restored in front, the 8 records exceed the bound, so the oldest fold into
// the gap: 3 + 3 + 3 = 9 dropped, followed by b3..b5.
TEST(AuditBuffer, RecordsBackFromAFailedFlushGoInFrontAndGapsStayInPlace) {
  FixedClock clock{UtcTime{0, 0}};
  LogCapture log;
  DaemonState state{DaemonConfig{}, clock, AuditBufferLimits{4, 1u << 30}};
  for (int i = 0; i < 6; ++i) handle_message(state, audit("fs", "read", "allowed", "a" + std::to_string(i)));
  auto batch = state.audit_buffer;  // a gap for a0..a2, then a3..a5
  ASSERT_TRUE(batch.front().is_gap());
  // Both the records and their byte count are reset, so the new records are measured from empty.
  state.audit_buffer.clear();
  state.audit_buffer_bytes = 0;
  // While the batch was out, more came and some had to go.
  for (int i = 0; i < 6; ++i) handle_message(state, audit("fs", "read", "allowed", "b" + std::to_string(i)));
  restore_audit_records(state, batch);
  // Oldest first, within the bound, and the chain still checks from zeros.
  std::vector<Json> records = as_flushed(state.audit_buffer);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].find("records_dropped")->as_uint(), 9u);
  EXPECT_EQ(records[1].find("timestamp")->as_string(), "b3");
  EXPECT_EQ(testing::check_audit_chain(records), "");
}

TEST(ServerLimits, IdLengthAndCountAreBounded) {
  FixedClock clock{UtcTime{0, 0}};
  LogCapture log;
  // Ids may be up to 8 bytes long, and at most 2 servers may register.
  DaemonState state{DaemonConfig{}, clock, AuditBufferLimits{}, ServerLimits{8, 2}};
  struct Case {
    std::string id;
    std::string reply;
  };
  // Once two ids are registered, a new id is refused while a known one may register again. The
  // warning is logged only once, although two ids are refused.
  const std::vector<Case> cases{
      {"12345678", "registered 12345678"},
      {"123456789", "error: server_id longer than 8 bytes"},
      {"b", "registered b"},
      {"c", "error: too many servers: 2 are registered"},
      {"b", "registered b"},  // a known id registers again
      {"d", "error: too many servers: 2 are registered"},
  };
  for (const Case& c : cases) {
    IpcReply reply = handle_message(state, IpcMessage::Register{c.id, 1, ""});
    if (auto ok = reply.get_if<IpcReply::Ok>()) {
      EXPECT_EQ(ok->message, c.reply);
    } else {
      // Errors carry their message without the prefix, so the test adds it to compare against one
      // table.
      EXPECT_EQ("error: " + reply.get_if<IpcReply::Error>()->message, c.reply);
    }
  }
  EXPECT_EQ(state.servers.size(), 2u);
  EXPECT_EQ(log.events(), std::vector<std::string>{
                              "WARN quor_daemon: server limit reached, new server ids refused max_servers=2"});
}

}  // namespace
}  // namespace quor
