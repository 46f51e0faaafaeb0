#include "daemon/audit_flush_task.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "daemon/audit_flush.h"

namespace quor {

asio::awaitable<void> audit_flush_task(std::shared_ptr<SharedDaemonState> shared,
                                       std::chrono::steady_clock::duration period, bool first_tick_taken) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now();
  if (first_tick_taken) deadline += period;
  while (true) {
    timer.expires_at(deadline);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    deadline += period;
    AsyncLock::Guard guard = co_await shared->lock.acquire();
    if (Status flushed = flush_audit(shared->state); !flushed) {
      log_event(LogLevel::Warn, "quor_daemon", "periodic audit flush failed", {{"error", flushed.error().message()}});
    }
  }
}

}  // namespace quor
