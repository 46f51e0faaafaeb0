/*
 * Runs audit_flush_task with a 20 ms period on a single-threaded io_context and steps it with
 * run_for. It checks that a tick with an empty buffer writes no file and that buffered records are
 * written and the buffer emptied. It also checks that a failed write keeps the record and logs a
 * warning naming the path and the error.
 */
#include "daemon/audit_flush_task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "daemon/data_dir.h"
#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::sorted_file_names;
using testing::TempDir;

// Builds a record whose fields are fixed apart from the timestamp, since only whether it gets
// buffered matters here.
AuditRecord record(std::string timestamp) {
  return AuditRecord{"0123456789abcdef", std::move(timestamp), "fs", "ping", std::nullopt, "audit", "allowed",
                     std::string(64, 'a'), std::nullopt};
}

TEST(AuditFlushTask, FlushesOnEveryTickAndWarnsWhenItCannot) {
  TempDir dir;
  LogCapture log;
  DaemonConfig config;
  config.data_dir = dir / "data";
  DaemonState state(config);
  auto folder = prepare_data_dir(config.data_dir);
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  state.data_folder = std::move(*folder);
  auto shared = std::make_shared<SharedDaemonState>(std::move(state));
  asio::io_context io;
  asio::co_spawn(io, audit_flush_task(shared, 20ms), asio::detached);

  // The first tick comes at once and finds nothing to write.
  io.run_for(5ms);
  EXPECT_TRUE(sorted_file_names(dir / "data/audit").empty());

  // The runtime is idle between run_for calls, so the test may touch the state.
  buffer_audit_record(shared->state, record("t1"));
  buffer_audit_record(shared->state, record("t2"));
  io.run_for(200ms);
  EXPECT_TRUE(shared->state.audit_buffer.empty());
  // Both records go into one file, because later ticks within the 200 ms find the buffer empty and
  // write nothing.
  EXPECT_EQ(sorted_file_names(dir / "data/audit").size(), 1u);

  std::filesystem::remove_all(dir / "data/audit");
  // A regular file where the audit folder should be makes every later flush fail, so t3 has to
  // stay buffered.
  testing::write_file(dir / "data/audit", "");
  buffer_audit_record(shared->state, record("t3"));
  io.run_for(200ms);
  EXPECT_EQ(shared->state.audit_buffer.size(), 1u);
  auto events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            "WARN quor_daemon: periodic audit flush failed path=" + (dir / "data/audit") + " error=File exists (os error 17)");
}

}  // namespace
}  // namespace quor
