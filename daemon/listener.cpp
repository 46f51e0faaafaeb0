#include "daemon/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "base/posix_compat.h"
#include "daemon/socket_error.h"
#include "daemon/connection.h"
#include "daemon/peer_credentials.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

Status remove_stale_socket(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error::os(errno));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return fail(Error("refusing to replace " + path + ": it exists and is not a socket"));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::os(errno));
  return {};
}

}  // namespace

Result<int> open_listener(const std::string& socket_path) {
  sockaddr_un addr{};
  if (socket_path.size() > kMaxSocketPathBytes || socket_path.size() >= sizeof addr.sun_path) {
    return fail(Error::os(ENAMETOOLONG));
  }
  if (socket_path.empty() || socket_path.find('\0') != std::string::npos) return fail(Error::os(EINVAL));
  if (Status removed = remove_stale_socket(socket_path); !removed) return fail(std::move(removed).error());

  int fd = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0, /*nonblocking=*/true);
  if (fd < 0) return fail(Error::os(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());

  // The socket file gets its mode at creation: no window in which it exists
  // with other bits, and no chmod that could follow a link planted there.
  mode_t old_mask = ::umask(0);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) {
    ::close(fd);
    return fail(Error::os(bind_errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::os(err));
  }
  return fd;
}

asio::awaitable<void> accept_loop(asio::local::stream_protocol::acceptor acceptor,
                                  std::shared_ptr<SharedDaemonState> shared, std::chrono::milliseconds error_pause) {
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
    if (auto cred = read_peer_credentials(socket.native_handle())) {
      log_event(LogLevel::Info, kTarget, "IPC connection accepted", {{"pid", cred->pid}, {"uid", cred->uid}});
    } else {
      log_event(LogLevel::Debug, kTarget, "IPC connection accepted (no peer cred)",
                {{"error", cred.error().message()}});
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, handle_connection(std::move(socket), shared), asio::detached);
  }
}

}  // namespace quor
