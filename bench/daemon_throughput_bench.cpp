// Audit messages per second through the daemon's socket with 16 concurrent
// shims, each waiting for every reply (as the shim does) or sending in
// batches of 100 lines before reading their replies.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <benchmark/benchmark.h>

#include "base/posix_compat.h"
#include "daemon/audit_flush_task.h"
#include "daemon/daemon_state.h"
#include "daemon/listener.h"

namespace {

constexpr int kShims = 16;
constexpr int kAuditsPerShim = 2000;

class InProcessDaemon {
 public:
  InProcessDaemon() {
    std::string templ = (std::filesystem::temp_directory_path() / "quor-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    socket_path_ = dir_ + "/d.sock";
    quor::DaemonConfig config;
    config.socket_path = socket_path_;
    config.data_dir = dir_ + "/data";
    auto fd = quor::open_listener(socket_path_);
    if (!fd) std::abort();
    auto shared = std::make_shared<quor::SharedDaemonState>(quor::DaemonState(config));
    asio::local::stream_protocol::acceptor acceptor(io_);
    acceptor.assign(asio::local::stream_protocol(), *fd);
    asio::co_spawn(io_, quor::audit_flush_task(shared), asio::detached);
    asio::co_spawn(io_, quor::accept_loop(std::move(acceptor), shared), asio::detached);
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~InProcessDaemon() {
    io_.stop();
    for (auto& t : threads_) t.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string dir_;
  std::string socket_path_;
  asio::io_context io_;
  std::vector<std::thread> threads_;
};

int connect_to(const std::string& path) {
  int fd = quor::open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, quor::kSendNoSignal);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
}

void read_replies(int fd, int count, std::string& pending) {
  char buf[16384];
  while (count > 0) {
    size_t nl;
    while (count > 0 && (nl = pending.find('\n')) != std::string::npos) {
      pending.erase(0, nl + 1);
      --count;
    }
    if (count == 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) std::abort();
    pending.append(buf, static_cast<size_t>(n));
  }
}

void run_shim(const std::string& socket_path, int shim, int batch) {
  int fd = connect_to(socket_path);
  std::string pending;
  std::string id = "srv" + std::to_string(shim);
  send_all(fd, R"({"type":"register","server_id":")" + id + R"(","pid":1,"session":""})" "\n");
  read_replies(fd, 1, pending);
  for (int sent = 0; sent < kAuditsPerShim; sent += batch) {
    std::string lines;
    for (int i = sent; i < sent + batch; ++i) {
      lines += R"({"type":"audit","server_id":")" + id +
               R"(","method":"tools/call","tool_name":"read_file","gate":"audit","verdict":"allowed",)"
               R"("timestamp":"2024-05-01T10:00:00.123+00:00","latency_ms":1.25})" "\n";
    }
    send_all(fd, lines);
    read_replies(fd, batch, pending);
  }
  ::close(fd);
}

void BM_DaemonAudits16Shims(benchmark::State& state) {
  InProcessDaemon daemon;
  int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> shims;
    for (int s = 0; s < kShims; ++s) shims.emplace_back(run_shim, daemon.socket_path(), s, batch);
    for (auto& t : shims) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kShims * kAuditsPerShim);
}

BENCHMARK(BM_DaemonAudits16Shims)->ArgName("batch")->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
