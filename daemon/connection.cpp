#include "daemon/connection.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/error.h"
#include "base/log.h"
#include "base/utf8.h"
#include "daemon/audit_flush.h"
#include "daemon/audit_flush_task.h"
#include "daemon/socket_error.h"

namespace quor {

namespace {

using Socket = asio::local::stream_protocol::socket;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::string_view kTarget = "quor_daemon";
constexpr size_t kReadChunk = 8192;

constexpr const char* kLineUnfinished = "IPC line unfinished, connection closed";
constexpr const char* kRepliesUnread = "IPC client not reading replies, connection closed";

// The socket and the one deadline that guards whatever the connection waits
// for: the end of a begun line, or the write of a reply.
struct ConnectionIo {
  ConnectionIo(Socket s, const asio::any_io_executor& strand) : socket(std::move(s)), timer(strand) {}
  Socket socket;
  asio::steady_timer timer;
  TimePoint deadline = TimePoint::max();
  const char* expired = nullptr;  // the deadline's event, once it passed
};

// Sets the deadline; when it passes, the pending read or write is cancelled.
void arm(const std::shared_ptr<ConnectionIo>& io, TimePoint deadline, const char* event) {
  if (deadline == io->deadline) return;
  io->deadline = deadline;
  io->timer.expires_at(deadline);
  if (deadline == TimePoint::max()) return;
  // Runs on the connection's strand; the connection may be gone by then.
  io->timer.async_wait([weak = std::weak_ptr<ConnectionIo>(io), event](std::error_code ec) {
    auto live = weak.lock();
    // A wait that completed just before it was re-armed finds a later expiry.
    if (ec || !live || live->timer.expiry() > std::chrono::steady_clock::now()) return;
    live->expired = event;
    std::error_code ignored;
    live->socket.cancel(ignored);
  });
}

void log_read_error(std::string_view error) {
  log_event(LogLevel::Warn, kTarget, "IPC read error", {{"error", error}});
}

// Counts a large reply against the bytes waiting for slow readers, or turns
// it into a short error when too many already wait.
class UnsentReply {
 public:
  UnsentReply(std::string& text, ConnectionBudget& budget) : budget_(budget) {
    if (text.size() <= kSmallReplyBytes) return;
    size_t before = budget_.unsent_reply_bytes.fetch_add(text.size());
    if (before + text.size() <= budget_.limits.max_unsent_reply_bytes) {
      counted_ = text.size();
      budget_.reply_cap_logged.store(false);
      return;
    }
    budget_.unsent_reply_bytes.fetch_sub(text.size());
    if (!budget_.reply_cap_logged.exchange(true)) {
      log_event(LogLevel::Warn, kTarget, "IPC reply withheld, too many unread replies",
                {{"max_bytes", budget_.limits.max_unsent_reply_bytes}});
    }
    text = encode_ipc_reply(IpcReply::Error{"reply withheld: too many replies are waiting to be read"}) + "\n";
  }
  ~UnsentReply() { budget_.unsent_reply_bytes.fetch_sub(counted_); }
  UnsentReply(const UnsentReply&) = delete;
  UnsentReply& operator=(const UnsentReply&) = delete;

 private:
  ConnectionBudget& budget_;
  size_t counted_ = 0;
};

// False when the connection must end.
asio::awaitable<bool> send_reply(std::string text, const std::shared_ptr<ConnectionIo>& io, ConnectionBudget& budget) {
  UnsentReply unsent(text, budget);
  // Most replies fit the socket at once; only the rest waits, under a deadline.
  std::error_code ec;
  size_t sent = io->socket.write_some(asio::buffer(text), ec);
  if (!ec && sent == text.size()) co_return true;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    log_event(LogLevel::Debug, kTarget, "IPC write error", {{"error", socket_error_text(ec)}});
    co_return false;
  }
  if (ec) sent = 0;
  arm(io, std::chrono::steady_clock::now() + budget.limits.write_timeout, kRepliesUnread);
  ec = {};
  co_await asio::async_write(io->socket, asio::buffer(text.data() + sent, text.size() - sent),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (io->expired != nullptr) {
      log_event(LogLevel::Warn, kTarget, io->expired);
    } else {
      log_event(LogLevel::Debug, kTarget, "IPC write error", {{"error", socket_error_text(ec)}});
    }
    co_return false;
  }
  arm(io, TimePoint::max(), nullptr);
  co_return true;
}

// The reply to one line, or none for a blank line.
asio::awaitable<std::optional<std::string>> answer_line(std::string_view line,
                                                        const std::shared_ptr<SharedDaemonState>& shared) {
  std::string_view text = trim_unicode_white_space(line);
  if (text.empty()) co_return std::nullopt;
  auto message = decode_ipc_message(text);
  if (!message) co_return encode_ipc_reply(IpcReply::Error{"invalid message: " + message.error().message()});

  std::optional<IpcReply> reply;
  std::optional<FlushBatch> batch;
  {
    AsyncLock::Guard guard = co_await shared->lock.acquire();
    DaemonState& state = shared->state;
    reply.emplace(handle_message(state, std::move(message).value()));
    if (state.audit_buffer.size() >= kAuditFlushThreshold) batch = begin_flush(state);
  }
  // The records, this one among them, reach their file before this reply
  // goes out; other connections go on meanwhile.
  if (batch) co_await write_audit_batch(shared, std::move(*batch), "audit flush failed");
  co_return encode_ipc_reply(*reply);
}

// False when the connection must end.
asio::awaitable<bool> serve_line(std::string_view line, const std::shared_ptr<ConnectionIo>& io,
                                 const std::shared_ptr<SharedDaemonState>& shared, ConnectionBudget& budget) {
  if (!is_valid_utf8(line)) {
    log_read_error("stream did not contain valid UTF-8");
    co_return false;
  }
  std::optional<std::string> reply = co_await answer_line(line, shared);
  if (!reply) co_return true;
  reply->push_back('\n');
  co_return co_await send_reply(std::move(*reply), io, budget);
}

asio::awaitable<bool> refuse_long_line(const std::shared_ptr<ConnectionIo>& io, ConnectionBudget& budget) {
  const size_t max = budget.limits.max_line_bytes;
  log_event(LogLevel::Warn, kTarget, "IPC line too long, skipped", {{"max_bytes", max}});
  std::string reply =
      encode_ipc_reply(IpcReply::Error{"invalid message: line longer than " + std::to_string(max) + " bytes"});
  co_return co_await send_reply(reply + "\n", io, budget);
}

// Counts the connection among the open ones for as long as it lives.
class OpenConnection {
 public:
  explicit OpenConnection(ConnectionBudget& budget) : budget_(budget) {}
  ~OpenConnection() { budget_.open_connections.fetch_sub(1); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  ConnectionBudget& budget_;
};

}  // namespace

asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<SharedDaemonState> shared,
                                        std::shared_ptr<ConnectionBudget> budget) {
  OpenConnection counted(*budget);
  auto io = std::make_shared<ConnectionIo>(std::move(socket), co_await asio::this_coro::executor);
  std::error_code ignored;
  io->socket.non_blocking(true, ignored);
  LineSplitter lines(budget->limits.max_line_bytes);
  bool open = true;
  while (open) {
    std::string_view line;
    LineSplitter::Next next = lines.next(line);
    if (next == LineSplitter::Next::Line) {
      arm(io, TimePoint::max(), nullptr);
      open = co_await serve_line(line, io, shared, *budget);
      continue;
    }
    if (next == LineSplitter::Next::TooLong) {
      arm(io, TimePoint::max(), nullptr);
      open = co_await refuse_long_line(io, *budget);
      continue;
    }
    if (!lines.partial()) {
      arm(io, TimePoint::max(), nullptr);
    } else if (io->deadline == TimePoint::max()) {
      arm(io, std::chrono::steady_clock::now() + budget->limits.unfinished_line_timeout, kLineUnfinished);
    }
    std::error_code ec;
    char* room = lines.prepare(kReadChunk);
    size_t n = co_await io->socket.async_read_some(asio::buffer(room, kReadChunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    lines.commit(n);
    if (ec == asio::error::eof) {
      // The last line may end with the stream instead of a line feed.
      arm(io, TimePoint::max(), nullptr);
      if (!lines.rest().empty()) co_await serve_line(lines.rest(), io, shared, *budget);
      break;
    }
    if (ec) {
      if (io->expired != nullptr) {
        log_event(LogLevel::Warn, kTarget, io->expired);
      } else {
        log_read_error(socket_error_text(ec));
      }
      break;
    }
  }
  arm(io, TimePoint::max(), nullptr);
  io->timer.cancel();
  io->socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

}  // namespace quor
