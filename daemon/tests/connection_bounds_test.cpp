// What a misbehaving client of the socket can make the daemon hold, and that
// a well-behaved shim keeps getting its replies meanwhile.

#include <future>

#include <gtest/gtest.h>

#include "daemon/audit_flush.h"
#include "daemon/tests/in_process_daemon.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::audit_line;
using testing::Client;
using testing::InProcessDaemon;
using testing::LogCapture;

const std::string kRecorded = R"({"type":"ok","message":"audit recorded"})";

bool logged(const LogCapture& log, const std::string& event) {
  auto events = log.events();
  return std::find(events.begin(), events.end(), event) != events.end();
}

// A registered shim that reports and reads every reply.
class WellBehaved {
 public:
  explicit WellBehaved(InProcessDaemon& daemon) : client_(daemon.connect()) {
    EXPECT_EQ(client_.request(R"({"type":"register","server_id":"good","pid":1,"session":""})"),
              R"({"type":"ok","message":"registered good"})");
  }
  bool reports() { return client_.request(audit_line("good", "t" + std::to_string(++n_))) == kRecorded; }

 private:
  Client client_;
  int n_ = 0;
};

// Registers servers with long ids so that a status reply is large.
void register_many(Client& client, int count) {
  for (int i = 0; i < count; ++i) {
    std::string id = std::to_string(i) + std::string(500, 'x');
    ASSERT_EQ(client.request(R"({"type":"register","server_id":")" + id + R"(","pid":1,"session":""})"),
              R"({"type":"ok","message":"registered )" + id + R"("})");
  }
}

TEST(ConnectionBounds, AConnectionWhoseWriteFailsIsLetGo) {
  LogCapture log("quor_daemon=warn");
  InProcessDaemon daemon;
  WellBehaved good(daemon);
  {
    auto flood = daemon.connect();
    std::string lines;
    // More replies than the socket holds, fewer requests than it holds.
    for (int i = 0; i < 3000; ++i) lines += R"({"type":"policy_request","server_id":"x"})" "\n";
    ASSERT_TRUE(flood.send(lines));
  }  // closed without reading a reply
  EXPECT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 1; }));

  // A client that will never read again but keeps its end open.
  auto deaf = daemon.connect();
  deaf.shutdown_receive();
  ASSERT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 2; }));
  ASSERT_TRUE(deaf.send(R"({"type":"status"})" "\n"));
  EXPECT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 1; }));
  EXPECT_TRUE(good.reports());
}

TEST(ConnectionBounds, AClientThatDoesNotReadItsRepliesIsClosed) {
  LogCapture log("quor_daemon=warn");
  ConnectionLimits limits;
  limits.write_timeout = 300ms;
  InProcessDaemon daemon(limits);
  WellBehaved good(daemon);
  auto setup = daemon.connect();
  register_many(setup, 200);  // each status reply is over 100 KB

  auto reader_that_never_reads = daemon.connect();
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += R"({"type":"status"})" "\n";
  ASSERT_TRUE(reader_that_never_reads.send(lines));
  EXPECT_TRUE(testing::eventually(
      [&] { return logged(log, "WARN quor_daemon: IPC client not reading replies, connection closed"); }));
  EXPECT_TRUE(good.reports());
  EXPECT_TRUE(testing::eventually([&] { return daemon.budget->unsent_reply_bytes == 0; }));
  EXPECT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 2; }));
}

TEST(ConnectionBounds, LargeRepliesWaitingForSlowReadersAreBounded) {
  LogCapture log("quor_daemon=warn");
  ConnectionLimits limits;
  limits.max_unsent_reply_bytes = 300'000;
  InProcessDaemon daemon(limits);
  WellBehaved good(daemon);
  auto setup = daemon.connect();
  register_many(setup, 300);  // each status reply is near 200 KB: two fill the socket
  ASSERT_GT(setup.request(R"({"type":"status"})").size(), 150'000u);
  ASSERT_TRUE(testing::eventually([&] { return daemon.budget->unsent_reply_bytes == 0; }));

  auto slow = daemon.connect();
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += R"({"type":"status"})" "\n";
  ASSERT_TRUE(slow.send(lines));
  // The first reply sits in the socket, the second waits in the daemon.
  ASSERT_TRUE(testing::eventually(
      [&] { return slow.unread_bytes() > 100'000 && daemon.budget->unsent_reply_bytes > 150'000; }));

  // Another large reply would pass the bound: a short error goes instead.
  EXPECT_EQ(daemon.connect().request(R"({"type":"status"})"),
            R"({"type":"error","message":"reply withheld: too many replies are waiting to be read"})");
  EXPECT_TRUE(logged(log, "WARN quor_daemon: IPC reply withheld, too many unread replies max_bytes=300000"));
  // Small replies always go.
  EXPECT_TRUE(good.reports());
  EXPECT_EQ(setup.request(R"({"type":"policy_request","server_id":"x"})").substr(0, 16), R"({"type":"policy")");

  // Once the slow reader reads, large replies flow again.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(slow.read_line().value_or("").substr(0, 17), R"({"type":"status",)");
  ASSERT_TRUE(testing::eventually([&] { return daemon.budget->unsent_reply_bytes == 0; }));
  EXPECT_GT(daemon.connect().request(R"({"type":"status"})").size(), 150'000u);
}

TEST(ConnectionBounds, ALineLeftUnfinishedEndsItsConnection) {
  LogCapture log("quor_daemon=warn");
  ConnectionLimits limits;
  limits.unfinished_line_timeout = 200ms;
  InProcessDaemon daemon(limits);
  WellBehaved good(daemon);
  auto idle = daemon.connect();  // between lines: no time limit
  auto half = daemon.connect();
  ASSERT_TRUE(half.send(R"({"type":"sta)"));
  EXPECT_EQ(half.read_line(), std::nullopt);
  EXPECT_TRUE(logged(log, "WARN quor_daemon: IPC line unfinished, connection closed"));
  EXPECT_TRUE(good.reports());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
}

TEST(ConnectionBounds, ConnectionsPastTheCapAreClosedAtOnce) {
  LogCapture log("quor_daemon=warn");
  ConnectionLimits limits;
  limits.max_connections = 4;
  InProcessDaemon daemon(limits);
  WellBehaved good(daemon);
  std::vector<Client> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(daemon.connect());
  ASSERT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 4; }));

  for (int i = 0; i < 3; ++i) {
    auto refused = daemon.connect();
    EXPECT_EQ(refused.read_line(), std::nullopt);
  }
  auto events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "WARN quor_daemon: IPC connection limit reached, new connections closed max_connections=4"),
            1);
  EXPECT_TRUE(good.reports());

  idle.pop_back();
  ASSERT_TRUE(testing::eventually([&] { return daemon.budget->open_connections == 3; }));
  EXPECT_EQ(daemon.connect().request(R"({"type":"status"})").substr(0, 17), R"({"type":"status",)");
}

TEST(ConnectionBounds, RegistrationsCannotGrowTheServerTable) {
  LogCapture log("quor_daemon=warn");
  InProcessDaemon daemon(ConnectionLimits{}, ServerLimits{64, 8});
  WellBehaved good(daemon);
  auto flood = daemon.connect();
  const std::string huge(1000 * 1000, 'i');
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(flood.request(R"({"type":"register","server_id":")" + huge + std::to_string(i) + R"(","pid":1,"session":""})"),
              R"({"type":"error","message":"server_id longer than 64 bytes"})");
  }
  for (int i = 0; i < 20; ++i) {
    flood.request(R"({"type":"register","server_id":"s)" + std::to_string(i) + R"(","pid":1,"session":""})");
  }
  EXPECT_TRUE(good.reports());
  auto status = parse_json(flood.request(R"({"type":"status"})"));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->find("active_servers")->as_array().size(), 8u);
}

TEST(SlowFlush, OthersAreAnsweredWhileAFlushWritesAndItsShimWaitsForItsOwnFileOnly) {
  LogCapture log("quor_daemon=warn");
  // One worker: a flush that blocked it would hold up every reply.
  InProcessDaemon daemon(ConnectionLimits{}, ServerLimits{}, 1);
  // A disk that takes its time: the first file waits for the first gate,
  // every later one for the second.
  std::promise<void> first_gate, later_gate;
  std::shared_future<void> first_open = first_gate.get_future().share();
  std::shared_future<void> later_open = later_gate.get_future().share();
  std::atomic<int> writes{0};
  daemon.shared->write_batch = [&](FlushBatch& batch) {
    (++writes == 1 ? first_open : later_open).wait();
    return write_flush_batch(batch);
  };
  auto flusher = daemon.connect();
  for (int i = 1; i < 50; ++i) ASSERT_EQ(flusher.request(audit_line("a", "a" + std::to_string(i))), kRecorded);
  // The 50th record's reply waits for its file...
  ASSERT_TRUE(flusher.send(audit_line("a", "a50") + "\n"));
  ASSERT_TRUE(testing::eventually([&] { return writes == 1; }));

  // ...while another shim reports and is answered, its records buffered.
  WellBehaved good(daemon);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(good.reports());
  EXPECT_EQ(writes, 1);

  // Once its file is written the 50th is answered, though the 60 that came
  // meanwhile are still being written.
  first_gate.set_value();
  EXPECT_EQ(flusher.read_line(), kRecorded);
  ASSERT_TRUE(testing::eventually([&] { return writes == 2; }));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(good.reports());

  // They follow in a file of their own, chained on.
  later_gate.set_value();
  ASSERT_TRUE(testing::eventually([&] { return testing::sorted_file_names(daemon.audit_dir()).size() == 3; }));
  std::vector<Json> records;
  for (const auto& name : testing::sorted_file_names(daemon.audit_dir())) {
    auto doc = parse_json(testing::read_file(daemon.audit_dir() + "/" + name));
    ASSERT_TRUE(doc.ok());
    for (auto& r : doc->as_array()) records.push_back(std::move(r));
  }
  ASSERT_EQ(records.size(), 170u);
  EXPECT_EQ(records[49].find("timestamp")->as_string(), "a50");
  EXPECT_EQ(testing::check_audit_chain(records), "");
}

}  // namespace
}  // namespace quor
