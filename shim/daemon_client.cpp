#include "shim/daemon_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/posix_compat.h"
#include "base/time.h"

namespace quor {
namespace {

// The smallest sun_path among the platforms we run on (macOS): a path that
// fits there fits everywhere.
constexpr size_t kMaxSocketPath = 104;
constexpr size_t kReadChunk = 8192;

constexpr int kSendFlags = kSendNoSignal;  // SO_NOSIGPIPE covers systems without it

// Waits for `events` until the deadline; false when it passed first.
bool wait_for(int fd, short events, double deadline_ms) {
  while (true) {
    double left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::ceil(left)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // let the following call report it
  }
}

}  // namespace

DaemonClient::DaemonClient(DaemonClient&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)), finished_(other.finished_) {
  other.fd_ = -1;
}

DaemonClient& DaemonClient::operator=(DaemonClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    finished_ = other.finished_;
    other.fd_ = -1;
  }
  return *this;
}

DaemonClient::~DaemonClient() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DaemonClient, DaemonConnectError> connect_daemon_socket(std::string_view socket_path) {
  if (socket_path.find('\0') != std::string_view::npos) {
    return fail(Error("paths must not contain interior null bytes"));
  }
  if (socket_path.size() >= kMaxSocketPath) return fail(Error("path must be shorter than SUN_LEN"));
  // An empty path would name Linux's abstract namespace, where any local user
  // can listen; it names no file, so it finds no daemon.
  if (socket_path.empty()) return fail(Error::os(ENOENT));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return fail(Error::os(errno));
  DaemonClient client(fd);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size() + 1);
  // Non-blocking from the start: a listener whose backlog stays full (another
  // account's at a shared path, say) would otherwise hold the shim before its
  // server starts for as long as it likes.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(Error::os(errno));
  double deadline = monotonic_ms() + kDaemonConnectTimeoutMs;
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN && monotonic_ms() < deadline) {
      ::poll(nullptr, 0, 5);  // a full backlog gives no event to wait for
      continue;
    }
    if (errno == EINPROGRESS || errno == EALREADY) {
      if (!wait_for(fd, POLLOUT, deadline)) return fail(Error::os(ETIMEDOUT));
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(Error::os(errno));
      if (error != 0) return fail(Error::os(error));
      break;
    }
    return fail(Error::os(errno));
  }
  // A socket path in a shared folder may be taken by another account first;
  // what the shim reports (servers, tools, verdicts) is not for it to read.
  auto listener = read_peer_credentials(fd);
  if (!listener || !is_own_account(*listener)) {
    DaemonConnectError refused(
        listener ? Error("the listener runs as another account (uid " + std::to_string(listener->uid) + ")")
                 : listener.error());
    refused.listener_refused = true;
    if (listener) refused.listener = *listener;
    return fail(std::move(refused));
  }
  return client;
}

std::optional<DaemonClient> connect_daemon(std::string_view socket_path, std::string_view server_id,
                                           std::string_view session) {
  auto client = connect_daemon_socket(socket_path);
  if (!client) {
    const DaemonConnectError& error = client.error();
    if (error.listener) {
      log_event(LogLevel::Warn, "quor_shim", "daemon socket held by another account -- running in standalone mode",
                {{"socket", socket_path}, {"pid", error.listener->pid}, {"uid", error.listener->uid}});
    } else if (error.listener_refused) {
      log_event(LogLevel::Warn, "quor_shim", "daemon socket owner unknown -- running in standalone mode",
                {{"socket", socket_path}, {"error", error.message()}});
    } else {
      log_event(LogLevel::Debug, "quor_shim", "could not connect to daemon -- running in standalone mode",
                {{"error", error.message()}});
    }
    return std::nullopt;
  }
  send_daemon_message(*client, IpcMessage::Register{std::string(server_id), static_cast<uint32_t>(::getpid()),
                                                    std::string(session)});
  return std::move(*client);
}

void send_daemon_message(DaemonClient& client, const IpcMessage& message) {
  if (client.finished_ || client.fd_ < 0) return;
  // One bound for the whole exchange: a daemon that stops reading must not
  // stall the relay at the write either.
  double deadline = monotonic_ms() + kDaemonReplyTimeoutMs;

  std::string line = encode_ipc_message(message);
  line += '\n';
  size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::send(client.fd_, line.data() + written, line.size() - written, kSendFlags);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(client.fd_, POLLOUT, deadline)) continue;
    break;  // the daemon is gone, or stopped reading
  }
  if (written > 0 && written < line.size()) {
    // A partial line would run into the next one; stop talking instead.
    ::shutdown(client.fd_, SHUT_RDWR);
    client.finished_ = true;
    return;
  }

  // Consume one reply line; its content does not matter, so only the bytes
  // after its line feed are kept.
  char chunk[kReadChunk];
  while (true) {
    size_t newline = client.pending_.find('\n');
    if (newline != std::string::npos) {
      client.pending_.erase(0, newline + 1);
      return;
    }
    client.pending_.clear();
    ssize_t n = ::recv(client.fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      client.pending_.assign(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return;  // the daemon went away; later waits end here at once too
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(client.fd_, POLLIN, deadline)) continue;
    return;  // deadline passed, or a read failure
  }
}

}  // namespace quor
