#include "desktop/origin_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/posix_compat.h"
#include "desktop/loopback_connect.h"
#include "desktop/loopback_owner.h"
#include "desktop/proxy_exchange.h"

namespace quor {
namespace {

// Connections waiting for their owner check; past this a flood's newest are
// closed unchecked, and the descriptors held stay well under the usual limit.
constexpr std::size_t kMaxPending = 256;
constexpr int kCheckers = 2;
constexpr auto kConnectLimit = std::chrono::seconds(5);

// Waits until `fd` is ready for `events` or the proxy stops (false).
bool wait_ready(int fd, short events, int stop) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents != 0) return false;
    if (p[0].revents != 0) return true;
  }
}

bool send_all(int fd, std::string_view data, int stop) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), kSendNoSignal);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, stop)) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<OriginProxy>> OriginProxy::start(std::uint16_t origin_port) {
  UniqueFd listener(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  if (!listener.valid()) return fail(Error::os(errno, "could not open the web view's proxy"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(Error::os(errno, "could not open the web view's proxy"));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) return fail(Error::os(errno, "could not open the web view's proxy"));
  std::unique_ptr<OriginProxy> proxy(
      new OriginProxy(std::move(listener), std::move(stop), ntohs(addr.sin_port), origin_port));
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
  for (int i = 0; i < kCheckers; ++i) proxy->checkers_.emplace_back([p = proxy.get()] { p->check_loop(); });
  return proxy;
}

OriginProxy::OriginProxy(UniqueFd listener, UniqueFd stop, std::uint16_t port, std::uint16_t origin_port)
    : listener_(std::move(listener)), stop_(std::move(stop)), port_(port), origin_port_(origin_port) {}

OriginProxy::~OriginProxy() {
  std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pending_ready_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& checker : checkers_) checker.join();
  std::lock_guard lock(mutex_);
  for (auto& c : connections_) c.thread.join();
}

std::string OriginProxy::uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

void OriginProxy::accept_loop() {
  // Any account may connect to a loopback port, from any address of this
  // machine. Accepting takes no lookup, so a flood of another account's
  // connections cannot keep ours waiting in the kernel's queue.
  while (wait_ready(listener_.get(), POLLIN, stop_.get())) {
    UniqueFd client(accept_cloexec(listener_.get()));
    if (!client.valid()) continue;
    std::lock_guard lock(mutex_);
    if (pending_.size() >= kMaxPending) continue;
    pending_.push_back(std::move(client));
    pending_ready_.notify_one();
  }
}

void OriginProxy::check_loop() {
  for (;;) {
    UniqueFd client;
    {
      std::unique_lock lock(mutex_);
      pending_ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      client = std::move(pending_.front());
      pending_.pop_front();
    }
    // Only our own account is served, and only ours costs a thread.
    if (!connected_peer_is_own_account(client.get())) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done.load()) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    Connection& c = connections_.emplace_back();
    c.thread = std::thread([this, &c, fd = client.release()] {
      serve(UniqueFd(fd));
      c.done.store(true);
    });
  }
}

void OriginProxy::serve(UniqueFd client) {
  ::fcntl(client.get(), F_SETFL, ::fcntl(client.get(), F_GETFL) | O_NONBLOCK);
  int stop = stop_.get();
  ProxyExchange exchange(origin_port_);
  UniqueFd origin;
  std::string in;
  // Passes on what may go to the origin now; false once the connection ends.
  auto forward = [&] {
    bool failed = false;
    std::string out = exchange.from_view(in, failed);
    if (!out.empty() && !origin.valid()) {
      bool foreign = false;
      auto connected = connect_own_loopback(origin_port_, SteadyClock::now() + kConnectLimit, &foreign);
      if (foreign) refused_peers_.fetch_add(1);
      if (!connected) return false;
      origin = std::move(*connected);
    }
    if (!out.empty() && !send_all(origin.get(), out, stop)) return false;
    return !failed;
  };
  char buf[16384];
  for (;;) {
    pollfd p[3] = {{client.get(), POLLIN, 0}, {stop, POLLIN, 0}, {origin.valid() ? origin.get() : -1, POLLIN, 0}};
    int n = ::poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents != 0) return;
    if (p[2].revents != 0) {
      ssize_t got = ::recv(origin.get(), buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The origin ended: the view opens a new connection for what follows.
      if (got <= 0) return;
      std::string_view data(buf, static_cast<std::size_t>(got));
      if (!exchange.from_origin(data) || !send_all(client.get(), data, stop)) return;
      // What the view sent while its handshake was answered goes on now.
      if (!in.empty() && !forward()) return;
    }
    if (p[0].revents != 0) {
      ssize_t got = ::recv(client.get(), buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return;
      in.append(buf, static_cast<std::size_t>(got));
      if (!forward()) return;
    }
  }
}

}  // namespace quor
