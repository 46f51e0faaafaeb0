#include "daemon/connection.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/error.h"
#include "base/log.h"
#include "daemon/socket_error.h"
#include "base/utf8.h"
#include "daemon/audit_flush.h"
#include "daemon/line_splitter.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";
constexpr size_t kReadChunk = 8192;

void log_read_error(std::string_view error) {
  log_event(LogLevel::Warn, kTarget, "IPC read error", {{"error", error}});
}

// The reply to one line, or none for a blank line.
asio::awaitable<std::optional<std::string>> answer_line(std::string_view line, SharedDaemonState& shared) {
  std::string_view text = trim_unicode_white_space(line);
  if (text.empty()) co_return std::nullopt;
  auto message = decode_ipc_message(text);
  if (!message) co_return encode_ipc_reply(IpcReply::Error{"invalid message: " + message.error().message()});

  std::optional<IpcReply> reply;
  {
    AsyncLock::Guard guard = co_await shared.lock.acquire();
    DaemonState& state = shared.state;
    reply.emplace(handle_message(state, std::move(message).value()));
    if (state.audit_buffer.size() >= kAuditFlushThreshold) {
      if (Status flushed = flush_audit(state); !flushed) {
        log_event(LogLevel::Warn, kTarget, "audit flush failed", {{"error", flushed.error().message()}});
      }
    }
  }
  co_return encode_ipc_reply(*reply);
}

// False when the connection must end.
asio::awaitable<bool> serve_line(std::string_view line, asio::local::stream_protocol::socket& socket,
                                 SharedDaemonState& shared) {
  if (!is_valid_utf8(line)) {
    log_read_error("stream did not contain valid UTF-8");
    co_return false;
  }
  std::optional<std::string> reply = co_await answer_line(line, shared);
  if (reply) {
    reply->push_back('\n');
    std::error_code ignored;
    co_await asio::async_write(socket, asio::buffer(*reply), asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> handle_connection(asio::local::stream_protocol::socket socket,
                                        std::shared_ptr<SharedDaemonState> shared) {
  LineSplitter lines;
  bool open = true;
  while (open) {
    std::string_view line;
    LineSplitter::Next next = lines.next(line);
    if (next == LineSplitter::Next::Line) {
      open = co_await serve_line(line, socket, *shared);
      continue;
    }
    if (next == LineSplitter::Next::TooLong) {
      log_read_error("line longer than " + std::to_string(kMaxIpcLineBytes) + " bytes");
      break;
    }
    std::error_code ec;
    char* room = lines.prepare(kReadChunk);
    size_t n = co_await socket.async_read_some(asio::buffer(room, kReadChunk),
                                               asio::redirect_error(asio::use_awaitable, ec));
    lines.commit(n);
    if (ec == asio::error::eof) {
      // The last line may end with the stream instead of a line feed.
      if (lines.rest().size() > kMaxIpcLineBytes) {
        log_read_error("line longer than " + std::to_string(kMaxIpcLineBytes) + " bytes");
      } else if (!lines.rest().empty()) {
        co_await serve_line(lines.rest(), socket, *shared);
      }
      break;
    }
    if (ec) {
      log_read_error(socket_error_text(ec));
      break;
    }
  }
  std::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

}  // namespace quor
