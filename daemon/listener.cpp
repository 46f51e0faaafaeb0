#include "daemon/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/posix_compat.h"
#include "base/unique_fd.h"
#include "daemon/socket_error.h"
#include "daemon/connection.h"
#include "ipc/peer_credentials.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

Error with_path(Error error, std::string_view doing, const std::string& path) {
  error.with_cause(std::string(doing) + " " + path);
  return error;
}

struct SocketProbe {
  bool answers = false;
  // Who listens, when the connection got far enough to tell.
  std::optional<PeerCredentials> listener;
};

// Whether something accepts connections on the socket at `addr`. Nothing is
// sent: it may not be ours.
Result<SocketProbe> probe_socket(const sockaddr_un& addr, const std::string& path) {
  UniqueFd probe(open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true));
  if (!probe.valid()) return fail(with_path(Error::os(errno), "checking the socket", path));
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    auto listener = read_peer_credentials(probe.get());
    return SocketProbe{true, listener ? std::optional(*listener) : std::nullopt};
  }
  // A full listen queue still means a daemon that is there.
  if (errno == EAGAIN || errno == EINPROGRESS) return SocketProbe{true, std::nullopt};
  if (errno == ECONNREFUSED || errno == ENOENT) return SocketProbe{};
  return fail(with_path(Error::os(errno), "checking the socket", path));
}

Status remove_stale_socket(const sockaddr_un& addr, const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(with_path(Error::os(errno), "checking the socket", path));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return fail(Error("refusing to replace " + path + ": it exists and is not a socket"));
  }
  auto probe = probe_socket(addr, path);
  if (!probe) return fail(std::move(probe).error());
  // Named: nothing but that account or another path can free it.
  if (probe->listener && !is_own_account(*probe->listener)) {
    return fail(Error("another account (uid " + std::to_string(probe->listener->uid) + ") is listening on " + path));
  }
  if (probe->answers) return fail(Error("another daemon is listening on " + path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(with_path(Error::os(errno), "removing the stale socket", path));
  }
  return {};
}

}  // namespace

size_t connection_cap(size_t wanted, size_t descriptor_limit) {
  size_t room = descriptor_limit > 2 * kReservedDescriptors ? descriptor_limit - kReservedDescriptors
                                                            : descriptor_limit / 2;
  return std::max<size_t>(1, std::min(wanted, room));
}

Result<int> open_listener(const std::string& socket_path) {
  sockaddr_un addr{};
  if (socket_path.size() > kMaxSocketPathBytes || socket_path.size() >= sizeof addr.sun_path) {
    return fail(with_path(Error::os(ENAMETOOLONG), "binding the socket", socket_path));
  }
  if (socket_path.empty() || socket_path.find('\0') != std::string::npos) {
    return fail(with_path(Error::os(EINVAL), "binding the socket", socket_path));
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (Status removed = remove_stale_socket(addr, socket_path); !removed) return fail(std::move(removed).error());

  UniqueFd fd(open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true));
  if (!fd.valid()) return fail(with_path(Error::os(errno), "creating the socket", socket_path));

  // The socket file gets its mode at creation: no window in which it exists
  // with other bits, and no chmod that could follow a link planted there.
  mode_t old_mask = ::umask(0);
  int rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return fail(with_path(Error::os(bind_errno), "binding the socket", socket_path));
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return fail(with_path(Error::os(errno), "listening on the socket", socket_path));
  }
  return fd.release();
}

asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor acceptor,
                                  std::shared_ptr<SharedDaemonState> shared, std::shared_ptr<ConnectionBudget> budget,
                                  std::chrono::milliseconds error_pause) {
  asio::steady_timer pause(acceptor.get_executor());
  while (true) {
    std::error_code ec;
    asio::local::stream_protocol::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      log_event(LogLevel::Warn, kTarget, "IPC accept error",
                {{"error", socket_error_text(ec)}});
      pause.expires_after(error_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Past the cap a newcomer learns at once that it is not served, instead
    // of waiting in the queue while accepts fail for want of descriptors.
    if (budget->open_connections.load() >= budget->limits.max_connections) {
      if (!budget->connection_cap_logged.exchange(true)) {
        log_event(LogLevel::Warn, kTarget, "IPC connection limit reached, new connections closed",
                  {{"max_connections", budget->limits.max_connections}});
      }
      socket.close(ec);
      continue;
    }
    budget->connection_cap_logged.store(false);
    // The daemon serves the shims of its own account; root's included only
    // when it runs as root. A socket path outside a private folder is
    // reachable by everyone, and records from another account would mix
    // into this account's trail.
    auto cred = read_peer_credentials(socket.native_handle());
    if (!cred || !is_own_account(*cred)) {
      if (!budget->foreign_peer_logged.exchange(true)) {
        if (cred) {
          log_event(LogLevel::Warn, kTarget, "IPC connection of another account refused",
                    {{"pid", cred->pid}, {"uid", cred->uid}});
        } else {
          log_event(LogLevel::Warn, kTarget, "IPC connection refused, peer unknown",
                    {{"error", cred.error().message()}});
        }
      }
      socket.close(ec);
      continue;
    }
    budget->foreign_peer_logged.store(false);
    log_event(LogLevel::Info, kTarget, "IPC connection accepted", {{"pid", cred->pid}, {"uid", cred->uid}});
    budget->open_connections.fetch_add(1);
    auto strand = asio::make_strand(acceptor.get_executor());
    asio::co_spawn(strand, handle_connection(std::move(socket), shared, budget), asio::detached);
  }
}

}  // namespace quor
