/*
 * Waits for one registered signal, then holds the shared async lock while waiting for any running
 * audit flush to finish. It writes what is still buffered and passes an exit status to the
 * caller's end callback without ever releasing the lock.
 */
#include "daemon/shutdown.h"

#include <csignal>
#include <string>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "daemon/audit_flush.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

std::string signal_name(int number) {
  if (number == SIGTERM) return "SIGTERM";
  if (number == SIGINT) return "SIGINT";
  // Any other signal number is logged as its decimal digits.
  return std::to_string(number);
}

}  // namespace

asio::awaitable<void> stop_on_signal(asio::signal_set& signals, std::shared_ptr<SharedDaemonState> shared,
                                     std::function<void(int status)> end) {
  std::error_code ec;
  int number = co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // An error from the wait, such as cancellation, ends the coroutine without flushing and without
  // calling end.
  if (ec) co_return;
  log_event(LogLevel::Info, kTarget, "quor daemon stopping", {{"signal", signal_name(number)}});

  // A flush that is writing holds records outside the buffer: let it settle.
  asio::steady_timer wait(co_await asio::this_coro::executor);
  AsyncLock::Guard guard = co_await shared->lock.acquire();
  // Polls every 10 ms and releases the lock while sleeping, so the running flush can take it and
  // finish. The timer's error is captured rather than thrown.
  while (shared->state.flush_running) {
    guard.unlock();
    wait.expires_after(std::chrono::milliseconds(10));
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    guard = co_await shared->lock.acquire();
  }
  // When begin_flush yields nothing there is nothing to write, and status stays 0.
  auto batch = begin_flush(shared->state);
  int status = 0;
  if (batch) {
    Status written = shared->write_batch(*batch);
    if (!written) {
      log_event(LogLevel::Error, kTarget, "audit flush failed, buffered records lost",
                {{"records", batch->records.size()}, {"path", batch->failed_path}, {"error", written.error().message()}});
      status = 1;
    }
  }
  // The lock stays taken: nothing is recorded and acknowledged from here on.
  end(status);
}

}  // namespace quor
