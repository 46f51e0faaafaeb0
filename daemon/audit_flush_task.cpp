/*
 * Runs audit flushes as coroutines. begin_flush and end_flush run under the shared AsyncLock, and
 * the write between them runs outside it. audit_flush_task awaits one run_audit_flush per tick, so
 * its own flushes never overlap.
 */
#include "daemon/audit_flush_task.h"

#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"

namespace quor {

namespace {

// The spawned coroutine takes batch by reference, which holds because its result is awaited before
// this returns; without a flush executor the write blocks the calling thread.
asio::awaitable<Status> write_away(SharedDaemonState& shared, FlushBatch& batch) {
  if (!shared.flush_executor) co_return shared.write_batch(batch);
  // The file's write and sync block a thread of their own, not a worker.
  co_return co_await asio::co_spawn(
      shared.flush_executor, [&]() -> asio::awaitable<Status> { co_return shared.write_batch(batch); },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> write_audit_batch(std::shared_ptr<SharedDaemonState> shared, FlushBatch batch,
                                        std::string failure_message) {
  Status written = co_await write_away(*shared, batch);
  if (!written) {
    log_event(LogLevel::Warn, "quor_daemon", failure_message,
              {{"path", batch.failed_path}, {"error", written.error().message()}});
  }
  std::optional<FlushBatch> next;
  {
    AsyncLock::Guard guard = co_await shared->lock.acquire();
    end_flush(shared->state, std::move(batch), written);
    // A follow-up batch is taken only after a success; after a failure the restored records wait
    // for a later trigger.
    if (written && shared->state.audit_buffer.size() >= kAuditFlushThreshold) next = begin_flush(shared->state);
  }
  // Spawned after the guard's scope, so the lock is free; the moved shared pointer keeps the state
  // alive.
  if (next) {
    asio::co_spawn(co_await asio::this_coro::executor,
                   write_audit_batch(std::move(shared), std::move(*next), std::move(failure_message)), asio::detached);
  }
}

asio::awaitable<void> run_audit_flush(std::shared_ptr<SharedDaemonState> shared, std::string failure_message) {
  std::optional<FlushBatch> batch;
  {
    AsyncLock::Guard guard = co_await shared->lock.acquire();
    batch = begin_flush(shared->state);
  }
  if (batch) co_await write_audit_batch(std::move(shared), std::move(*batch), std::move(failure_message));
}

asio::awaitable<void> audit_flush_task(std::shared_ptr<SharedDaemonState> shared,
                                       std::chrono::steady_clock::duration period, bool first_tick_taken) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now();
  if (first_tick_taken) deadline += period;
  while (true) {
    timer.expires_at(deadline);
    std::error_code ec;
    // The error is discarded, so any wake-up counts as a tick.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Advancing from the old deadline keeps the schedule: with a 30 s period, a flush that ends at
    // 70 s finds ticks 30 and 60 past, runs twice at once, then waits for 90.
    deadline += period;
    co_await run_audit_flush(shared, "periodic audit flush failed");
  }
}

}  // namespace quor
