#pragma once
// The shim's one connection to the daemon. Reports are one-way in effect: each
// message waits a bounded time for its reply line and then forgets it.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipc/protocol.h"

namespace quor {

// How long one exchange (the write and the wait for one reply line) may take.
inline constexpr int kDaemonReplyTimeoutMs = 500;

class DaemonClient {
 public:
  // Takes ownership of a connected stream socket.
  explicit DaemonClient(int fd) : fd_(fd) {}
  DaemonClient(DaemonClient&& other) noexcept;
  DaemonClient& operator=(DaemonClient&& other) noexcept;
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;
  ~DaemonClient();

  int fd() const { return fd_; }

 private:
  friend void send_daemon_message(DaemonClient& client, const IpcMessage& message);

  int fd_ = -1;
  // Received bytes after the last consumed line feed; never more than one read.
  std::string pending_;
  // A stalled write left a partial line on the socket: nothing more is sent.
  bool finished_ = false;
};

// Connects to the daemon's socket without sending anything. The path must be
// shorter than 104 bytes and hold no NUL byte.
[[nodiscard]] Result<DaemonClient> connect_daemon_socket(std::string_view socket_path);

// Connects and sends the one Register of this process. Absent when the daemon
// cannot be reached: the shim then runs standalone for the rest of its life.
std::optional<DaemonClient> connect_daemon(std::string_view socket_path, std::string_view server_id,
                                           std::string_view session);

// Sends one line and waits for one reply line, which is dropped. Never fails,
// never raises SIGPIPE, and returns within kDaemonReplyTimeoutMs.
void send_daemon_message(DaemonClient& client, const IpcMessage& message);

}  // namespace quor
