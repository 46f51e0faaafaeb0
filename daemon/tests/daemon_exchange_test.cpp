// Shims' exchanges with the daemon started as a process: replies, counters,
// the audit chain in the flush files, and what ends a connection.

#include <csignal>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/sha256.h"
#include "base/testing/eventually.h"
#include "daemon/tests/daemon_process.h"

namespace quor {
namespace {

using testing::audit_line;
using testing::Client;
using testing::DaemonWorld;
using testing::eventually;
using testing::read_file;
using testing::sorted_file_names;

// Sixty-four zero characters, the length of a SHA-256 hex digest; it is the manifest_hash expected
// in the policy reply and the previous hash the audit chain starts from.
const std::string kZeros(64, '0');

// Each test gets its own DaemonWorld, whose user config points the daemon at the world's socket,
// data folder and shim; SetUp fails the test if the ready line never appears.
class DaemonExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    world.write_user_config();
    ASSERT_TRUE(world.start_ready());
  }

  // Records in the files that are written whole by now.
  size_t written_record_count() {
    // Files that do not parse as a JSON array are skipped instead of failing, so this count can be
    // polled while a flush is still writing a file.
    size_t count = 0;
    for (const auto& name : sorted_file_names(world.audit_dir())) {
      auto doc = parse_json(read_file(world.audit_dir() + "/" + name));
      if (doc && doc->is_array()) count += doc->as_array().size();
    }
    return count;
  }

  // Every flushed record, files in name order.
  std::vector<Json> flushed_records() {
    // Unlike written_record_count, an unparseable file is reported as a test failure; files are
    // read in name order, so joining their arrays gives the records in flush order.
    std::vector<Json> records;
    for (const auto& name : sorted_file_names(world.audit_dir())) {
      auto doc = parse_json(read_file(world.audit_dir() + "/" + name));
      EXPECT_TRUE(doc.ok()) << name;
      if (!doc) continue;
      for (auto& r : doc->as_array()) records.push_back(std::move(r));
    }
    return records;
  }

  DaemonWorld world;
};

// The single audit is counted both as a call and as blocked for fs, and its timestamp becomes
// last_activity; the server named in the policy request was never registered, yet it still gets a
// single allow-all rule.
TEST_F(DaemonExchange, RepliesToEachKindOfMessage) {
  auto shim = world.connect();
  EXPECT_EQ(shim.request(R"({"type":"register","server_id":"fs","pid":41,"session":"s"})"),
            R"({"type":"ok","message":"registered fs"})");
  EXPECT_EQ(shim.request(audit_line("fs", "2024-05-01T10:00:00+00:00", "blocked", R"(,"latency_ms":2.5)")),
            R"({"type":"ok","message":"audit recorded"})");
  EXPECT_EQ(shim.request(R"({"type":"policy_request","server_id":"other"})"),
            R"({"type":"policy","server_id":"other","rules":[{"tool_name":"*","allowed":true,"env_whitelist":[],)"
            R"("capability_scope":"full"}],"manifest_hash":")" + kZeros + R"("})");
  // Another connection sees the same state.
  auto other = world.connect();
  EXPECT_EQ(other.request(R"({"type":"status"})"),
            R"({"type":"status","active_servers":[{"server_id":"fs","active":true,"pid":41,"calls_today":1,)"
            R"("blocked_today":1,"last_activity":"2024-05-01T10:00:00+00:00"}],"total_calls":1,"blocked_calls":1,)"
            R"("cloud_connected":false})");
  // A message without type gets an error that names its location; a register without pid gets one
  // that does not.
  EXPECT_EQ(other.request("{}"), R"({"type":"error","message":"invalid message: missing field `type` at line 1 column 2"})");
  EXPECT_EQ(other.request(R"({"type":"register","server_id":"x"})"),
            R"({"type":"error","message":"invalid message: missing field `pid`"})");
}

// Leading spaces, a CRLF ending and blank or whitespace-only lines are skipped; the four real
// lines get four replies in order, and the unknown type gets an error reply without the connection
// being closed.
TEST_F(DaemonExchange, AnswersPipelinedLinesInOrderAndSkipsBlankOnes) {
  auto shim = world.connect();
  ASSERT_TRUE(shim.send("  {\"type\":\"status\"}\r\n\n \t\n{\"type\":\"register\",\"server_id\":\"a\",\"pid\":1,"
                        "\"session\":\"\"}\n{\"type\":\"nope\"}\n{\"type\":\"policy_request\",\"server_id\":\"a\"}"));
  shim.shutdown_send();  // the last line ends with the stream
  std::vector<std::string> replies;
  while (auto line = shim.read_line()) replies.push_back(*line);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].substr(0, 17), R"({"type":"status",)");
  EXPECT_EQ(replies[1], R"({"type":"ok","message":"registered a"})");
  EXPECT_EQ(replies[2].rfind(R"({"type":"error","message":"invalid message: unknown variant `nope`)", 0), 0u)
      << replies[2];
  EXPECT_EQ(replies[3].substr(0, 17), R"({"type":"policy",)");
}

// Forty-nine audits stay in memory; the fiftieth makes the daemon write all fifty before it
// replies, so the file can be read as soon as the reply arrives.
TEST_F(DaemonExchange, FlushesAtFiftyRecordsBeforeReplying) {
  auto shim = world.connect();
  for (int i = 1; i <= 49; ++i) {
    ASSERT_EQ(shim.request(audit_line("fs", "t" + std::to_string(i))), R"({"type":"ok","message":"audit recorded"})");
  }
  EXPECT_TRUE(sorted_file_names(world.audit_dir()).empty());
  ASSERT_EQ(shim.request(audit_line("fs", "t50")), R"({"type":"ok","message":"audit recorded"})");
  auto records = flushed_records();
  ASSERT_EQ(records.size(), 50u);
  // The chain starts from zeros and the records keep their order.
  std::string previous = kZeros;
  for (size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    EXPECT_EQ(r.find("timestamp")->as_string(), "t" + std::to_string(i + 1));
    // Each entry_hash is taken over the previous hash followed by server_id, method, tool_name,
    // gate, verdict and timestamp, joined with no separators; the literals are the values
    // audit_line fills in here.
    std::string expected = sha256_hex(previous + "fs" + "tools/call" + "read" + "audit" + "allowed" +
                                      r.find("timestamp")->as_string());
    EXPECT_EQ(r.find("entry_hash")->as_string(), expected);
    previous = expected;
  }
}

// While a file sits where the audit folder should be, each flush from the fiftieth record on fails
// and logs the File exists warning, yet every reply stays ok and the counts keep growing; once the
// file is removed, the next audit writes all 52 records in order.
TEST_F(DaemonExchange, KeepsRecordsWhileTheAuditFolderIsAFileAndWritesThemOnceItIsGone) {
  std::filesystem::remove(world.audit_dir());
  testing::write_file(world.audit_dir(), "in the way");
  auto shim = world.connect();
  for (int i = 1; i <= 51; ++i) ASSERT_EQ(shim.request(audit_line("fs", "t" + std::to_string(i))).substr(0, 12), R"({"type":"ok")");
  const std::string warning =
      "WARN quor_daemon: audit flush failed path=" + world.audit_dir() + " error=File exists (os error 17)";
  ASSERT_TRUE(world.wait_for_log(warning));
  auto events = world.events();
  auto warnings = std::count(events.begin(), events.end(), warning);
  EXPECT_EQ(warnings, 2);  // at 50 and again at 51
  // Audits alone do not register a server, so active_servers stays empty while total_calls counts
  // all 51.
  EXPECT_EQ(shim.request(R"({"type":"status"})"),
            R"({"type":"status","active_servers":[],"total_calls":51,"blocked_calls":0,"cloud_connected":false})");

  std::filesystem::remove(world.audit_dir());
  ASSERT_EQ(shim.request(audit_line("fs", "t52")).substr(0, 12), R"({"type":"ok")");
  auto records = flushed_records();
  ASSERT_EQ(records.size(), 52u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].find("timestamp")->as_string(), "t" + std::to_string(i + 1));
  }
}

// Bytes that are not valid UTF-8 end only this connection: the daemon closes it without replying,
// logs a read error, and still serves new connections.
TEST_F(DaemonExchange, EndsAConnectionOnInvalidUtf8) {
  auto shim = world.connect();
  EXPECT_EQ(shim.request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
  shim.send("{\"type\":\"status\",\"x\":\"\xc3\x28\"}\n");
  EXPECT_EQ(shim.read_line(), std::nullopt);
  EXPECT_TRUE(world.wait_for_log("WARN quor_daemon: IPC read error error=stream did not contain valid UTF-8"));
  // Other connections carry on.
  EXPECT_EQ(world.connect().request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
}

// The cap is 1048576 bytes, that is 1u << 20, and a tool name of that length by itself pushes the
// line over it.
TEST_F(DaemonExchange, AnOverlongLineIsAnsweredAndSkipped) {
  // One tool name too long must not blind the daemon to the shim for good.
  auto shim = world.connect();
  const std::string reply =
      R"({"type":"error","message":"invalid message: line longer than 1048576 bytes"})";
  const std::string long_audit = R"({"type":"audit","server_id":"fs","method":"tools/call","tool_name":")" +
                                 std::string(1u << 20, 'x') +
                                 R"(","gate":"audit","verdict":"allowed","timestamp":"t1"})";
  // The overlong line gets an error reply and the rest of it is dropped, so the register that
  // follows on the same connection is answered normally.
  EXPECT_EQ(shim.request(long_audit), reply);
  EXPECT_EQ(shim.request(R"({"type":"register","server_id":"fs","pid":1,"session":""})"),
            R"({"type":"ok","message":"registered fs"})");
  EXPECT_TRUE(world.wait_for_log("WARN quor_daemon: IPC line too long, skipped max_bytes=1048576"));
  // At the end of the stream as well.
  shim.send(std::string((1u << 20) + 1, 'y'));
  shim.shutdown_send();
  EXPECT_EQ(shim.read_line(), reply);
  EXPECT_EQ(shim.read_line(), std::nullopt);
}

// One round per signal: the first round uses the daemon started by SetUp, and the second starts a
// new one because the first round's signal ended it.
TEST_F(DaemonExchange, StopSignalsWriteTheBufferedRecordsFirst) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove_all(world.audit_dir());
    if (!world.running()) {
      ASSERT_TRUE(world.start_ready());
    }
    auto shim = world.connect();
    // Fifty go to a file of their own; three more stay buffered.
    for (int i = 1; i <= 53; ++i) {
      ASSERT_EQ(shim.request(audit_line("fs", "t" + std::to_string(i))), R"({"type":"ok","message":"audit recorded"})");
    }
    // Fifty records made one file and three are still buffered; the stop signal must write them to
    // a second file before the daemon exits with status 0.
    ASSERT_EQ(sorted_file_names(world.audit_dir()).size(), 1u);
    world.send_signal(signal);
    EXPECT_EQ(world.wait_exit(), 0);
    EXPECT_EQ(sorted_file_names(world.audit_dir()).size(), 2u);
    std::vector<Json> records = flushed_records();
    ASSERT_EQ(records.size(), 53u);
    EXPECT_EQ(records.back().find("timestamp")->as_string(), "t53");
    EXPECT_EQ(testing::check_audit_chain(records), "");
    EXPECT_TRUE(world.wait_for_log(std::string("INFO quor_daemon: quor daemon stopping signal=") +
                                   (signal == SIGTERM ? "SIGTERM" : "SIGINT")));
  }
}

// Sixteen threads each register and send 500 audits, with every fifth one blocked (i = 0, 5, ...,
// 495), so status must show 8000 calls and 1600 blocked in total, and 500 and 100 for each server.
TEST_F(DaemonExchange, SixteenShimsInParallelKeepOneChain) {
  constexpr int kShims = 16;
  constexpr int kAudits = 500;
  std::atomic<int> bad_replies{0};
  std::vector<std::thread> shims;
  for (int s = 0; s < kShims; ++s) {
    shims.emplace_back([&, s] {
      auto shim = Client::connect(world.socket_path());
      // A failed connection counts all its audits as bad replies, so the assertion after the joins
      // catches it.
      if (!shim) {
        bad_replies += kAudits;
        return;
      }
      std::string id = "srv" + std::to_string(s);
      if (shim->request(R"({"type":"register","server_id":")" + id + R"(","pid":1,"session":""})") !=
          R"({"type":"ok","message":"registered )" + id + R"("})") {
        ++bad_replies;
      }
      for (int i = 0; i < kAudits; ++i) {
        std::string verdict = i % 5 == 0 ? "blocked" : "allowed";
        if (shim->request(audit_line(id, id + "-" + std::to_string(i), verdict)) !=
            R"({"type":"ok","message":"audit recorded"})") {
          ++bad_replies;
        }
      }
    });
  }
  for (auto& t : shims) t.join();
  ASSERT_EQ(bad_replies, 0);

  auto admin = world.connect();
  auto status = parse_json(admin.request(R"({"type":"status"})"));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->find("total_calls")->as_uint(), uint64_t{kShims * kAudits});
  EXPECT_EQ(status->find("blocked_calls")->as_uint(), uint64_t{kShims * kAudits / 5});
  ASSERT_EQ(status->find("active_servers")->as_array().size(), size_t{kShims});
  for (const Json& server : status->find("active_servers")->as_array()) {
    EXPECT_EQ(server.find("calls_today")->as_uint(), uint64_t{kAudits});
    EXPECT_EQ(server.find("blocked_today")->as_uint(), uint64_t{kAudits / 5});
  }

  // Records that came while a flush wrote follow it in a file of their own,
  // written after their replies; fewer than 50 may stay buffered, and topping
  // the buffer up to 50 pushes them out.
  const size_t total = size_t{kShims * kAudits};
  // Waits until fewer than 50 records are missing from the files, because a flush that began
  // during other shims' requests may finish after their replies.
  ASSERT_TRUE(eventually([&] { return written_record_count() + 50 > total; }));
  std::vector<Json> records = flushed_records();
  // For example, with 7980 records written, buffered is 20, and 30 filler audits fill the buffer
  // to 50 and force one more flush.
  const size_t buffered = total - records.size();
  ASSERT_LT(buffered, 50u);
  if (buffered > 0) {
    for (size_t i = 0; i < 50 - buffered; ++i) {
      ASSERT_EQ(admin.request(audit_line("filler", "f" + std::to_string(i))).substr(0, 12), R"({"type":"ok")");
    }
    records = flushed_records();
  }
  // Filler records join the same chain, so there can be more records than the shims sent.
  ASSERT_GE(records.size(), size_t{kShims * kAudits});
  std::string previous = kZeros;
  std::set<std::string> ids;
  std::map<std::string, int> next_index;
  // One pass checks that the chain links across every file, collects ids to check that they are
  // unique, and checks that each shim's timestamps count up from 0 in the order it sent them.
  for (const Json& r : records) {
    auto text = [&](const char* key) { return r.find(key)->as_string(); };
    std::string expected = sha256_hex(previous + text("server_id") + text("method") + text("tool_name") +
                                      text("gate") + text("verdict") + text("timestamp"));
    ASSERT_EQ(text("entry_hash"), expected) << "chain broken at " << text("timestamp");
    previous = expected;
    ids.insert(text("id"));
    if (text("server_id") == "filler") continue;
    // Each shim's records appear in the order it sent them.
    int& next = next_index[text("server_id")];
    EXPECT_EQ(text("timestamp"), text("server_id") + "-" + std::to_string(next));
    ++next;
  }
  EXPECT_EQ(ids.size(), records.size());
  ASSERT_EQ(next_index.size(), size_t{kShims});
  // Every shim must appear with all 500 of its records, none lost or written twice.
  for (const auto& [id, count] : next_index) EXPECT_EQ(count, kAudits) << id;
}

}  // namespace
}  // namespace quor
