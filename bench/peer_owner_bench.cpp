// Finding the owner of one loopback connection while many other sockets are
// open: the kernel's socket diagnostics for that connection's address pair,
// against reading the whole of /proc/net/tcp and /proc/net/tcp6 as the
// desktop programs did before. The table read lives here only as that
// baseline. The other sockets are held by child processes, each as many as
// its descriptor limit allows; as root the benchmark runs in a network
// namespace of its own, so they are the only other sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/posix_compat.h"
#include "base/unique_fd.h"
#include "desktop/loopback_owner.h"

namespace quor {
namespace {

UniqueFd listen_any_port() {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4096) != 0)
    return UniqueFd();
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// A network namespace of our own with its loopback up, when we may make one,
// so that the other sockets are the ones opened here and no more.
void own_network_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) return;
  UniqueFd fd(open_cloexec_socket(AF_INET, SOCK_DGRAM, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ::ioctl(fd.get(), SIOCSIFFLAGS, &request);
}

// Raises this process's descriptor limit as far as it may go; the new limit.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// The connection looked up, and the others: loopback connections with both
// ends open, two sockets each, held by child processes, as many sockets in
// each as its descriptor limit allows.
class Sockets {
 public:
  static Sockets& get() {
    static Sockets sockets;
    return sockets;
  }
  ~Sockets() { release(); }
  // Opens more until at least `count` other sockets are open (rounded up to
  // whole connections); false when the machine would not.
  bool hold(std::size_t count) {
    std::size_t per_holder = (raise_descriptor_limit() - 64) / 2 * 2;
    while (held_ < count) {
      std::size_t n = (std::min(per_holder, count - held_) + 1) / 2 * 2;
      pid_t child = ::fork();
      if (child < 0) return false;
      if (child == 0) ::_exit(hold_in_child(n));
      holders_.push_back(child);
      if (!wait_ready(child)) return false;
      held_ += n;
    }
    return true;
  }
  TcpEndpoint ours() const { return {mapped_ipv4(127, 0, 0, 1), port_of(client_.get())}; }
  TcpEndpoint peer() const { return {mapped_ipv4(127, 0, 0, 1), port_of(target_.get())}; }

 private:
  Sockets() {
    own_network_namespace();
    target_ = listen_any_port();
    client_ = connect_to(port_of(target_.get()));
    served_.reset(accept_cloexec(target_.get()));
  }

  void release() {
    for (pid_t holder : holders_) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    holders_.clear();
    held_ = 0;
  }
  // In the child: opens n sockets, says so by stopping, and stays until killed.
  static int hold_in_child(std::size_t n) {
    std::vector<UniqueFd> fds;
    fds.reserve(n);
    UniqueFd listener = listen_any_port();
    for (std::size_t i = 0; i < n; i += 2) {
      UniqueFd client = connect_to(port_of(listener.get()));
      UniqueFd served(accept_cloexec(listener.get()));
      if (!client.valid() || !served.valid()) return 1;
      fds.push_back(std::move(client));
      fds.push_back(std::move(served));
    }
    ::raise(SIGSTOP);
    for (;;) ::pause();
  }
  static bool wait_ready(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return false;
    ::kill(child, SIGCONT);
    return true;
  }

  UniqueFd target_, client_, served_;
  std::size_t held_ = 0;
  std::vector<pid_t> holders_;
};

// The baseline: the whole table of both families read and taken apart into
// entries, then searched for the pair, as the table reader did.
struct TableEntry {
  TcpEndpoint local, remote;
  int state = 0;
  uid_t uid = 0;
};

std::string_view next_field(std::string_view& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return line = {};
  line.remove_prefix(start);
  std::string_view field = line.substr(0, line.find(' '));
  line.remove_prefix(field.size());
  return field;
}

bool read_endpoint(std::string_view text, bool ipv6, TcpEndpoint& endpoint) {
  std::size_t words = ipv6 ? 4 : 1;
  if (text.size() < words * 8 + 2 || text[words * 8] != ':') return false;
  std::uint8_t bytes[16] = {};
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    std::from_chars(text.data() + i * 8, text.data() + i * 8 + 8, word, 16);
    std::memcpy(bytes + i * 4, &word, 4);
  }
  if (ipv6) {
    std::memcpy(endpoint.address.data(), bytes, 16);
  } else {
    endpoint.address = mapped_ipv4(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  return std::from_chars(text.data() + words * 8 + 1, text.data() + text.size(), endpoint.port, 16).ec ==
         std::errc();
}

void read_table(const char* path, bool ipv6, std::vector<TableEntry>& entries) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    TableEntry entry;
    std::string_view slot = next_field(line);
    if (slot.empty() || slot.back() != ':') continue;
    if (!read_endpoint(next_field(line), ipv6, entry.local) || !read_endpoint(next_field(line), ipv6, entry.remote))
      continue;
    std::string_view state = next_field(line);
    std::from_chars(state.data(), state.data() + state.size(), entry.state, 16);
    for (int skip = 0; skip < 3; ++skip) next_field(line);
    std::string_view uid = next_field(line);
    std::from_chars(uid.data(), uid.data() + uid.size(), entry.uid);
    entries.push_back(entry);
  }
}

std::optional<uid_t> owner_from_tables(const TcpEndpoint& ours, const TcpEndpoint& peer) {
  std::vector<TableEntry> entries;
  read_table("/proc/net/tcp", false, entries);
  read_table("/proc/net/tcp6", true, entries);
  for (const auto& e : entries)
    if (e.state != 0x06 && e.state != 0x0A && e.local == peer && e.remote == ours) return e.uid;
  return std::nullopt;
}

template <std::optional<uid_t> (*Lookup)(const TcpEndpoint&, const TcpEndpoint&)>
void BM_PeerOwner(benchmark::State& state) {
  Sockets& sockets = Sockets::get();
  if (!sockets.hold(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("could not open that many sockets (descriptor limit or ports)");
    return;
  }
  TcpEndpoint ours = sockets.ours(), peer = sockets.peer();
  if (Lookup(ours, peer) != ::geteuid()) {
    state.SkipWithError("the lookup did not find our own connection");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Lookup(ours, peer));
}

// Fewer sockets first: closed ones linger in TIME_WAIT, and the table lists them.
BENCHMARK_TEMPLATE(BM_PeerOwner, peer_socket_owner)
    ->Name("BM_PeerOwnerSockDiag")
    ->ArgName("other_sockets")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PeerOwner, owner_from_tables)
    ->Name("BM_PeerOwnerTableRead")
    ->ArgName("other_sockets")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PeerOwner, peer_socket_owner)
    ->Name("BM_PeerOwnerSockDiag")
    ->ArgName("other_sockets")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PeerOwner, owner_from_tables)
    ->Name("BM_PeerOwnerTableRead")
    ->ArgName("other_sockets")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quor
