#pragma once
// The shim's one connection to the daemon. Reports are one-way in effect: each
// message waits a bounded time for its reply line and then forgets it.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipc/peer_credentials.h"
#include "ipc/protocol.h"

namespace quor {

// How long one exchange (the write and the wait for one reply line) may take.
inline constexpr int kDaemonReplyTimeoutMs = 500;
// How long a connect may wait while the listener's backlog is full.
inline constexpr int kDaemonConnectTimeoutMs = 500;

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

// Why the daemon's socket is not used.
struct DaemonConnectError {
  DaemonConnectError(Error e) : error(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  const std::string& message() const { return error.message(); }

  Error error;
  // Something listens there, but not as this account (or as no account we
  // could learn): it was told nothing.
  bool listener_refused = false;
  // The refused listener's credentials, when they could be read.
  std::optional<PeerCredentials> listener;
};

// Connects to the daemon's socket without sending anything, and keeps the
// connection only when the listener runs as this process's account. The
// path must be shorter than 104 bytes and hold no NUL byte.
[[nodiscard]] Result<DaemonClient, DaemonConnectError> connect_daemon_socket(std::string_view socket_path);

// Connects and sends the one Register of this process. Absent when the daemon
// cannot be reached or the socket is another account's: the shim then runs
// standalone for the rest of its life.
std::optional<DaemonClient> connect_daemon(std::string_view socket_path, std::string_view server_id,
                                           std::string_view session);

// Sends one line and waits for one reply line, which is dropped. Never fails,
// never raises SIGPIPE, and returns within kDaemonReplyTimeoutMs.
void send_daemon_message(DaemonClient& client, const IpcMessage& message);

}  // namespace quor
