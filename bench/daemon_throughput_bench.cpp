// Audit messages through the daemon's socket. Shims that wait for every reply
// (as the shim does), from one to 256 at once: messages per second and the
// time each message waits for its reply (p99, p99.9 and the slowest), the
// register included, so that a connection served late shows. And 16 shims
// that send in batches of 100 lines before reading their replies.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>

#include "base/posix_compat.h"
#include "daemon/audit_flush_task.h"
#include "daemon/daemon_state.h"
#include "daemon/data_dir.h"
#include "daemon/listener.h"

namespace {

using Clock = std::chrono::steady_clock;

// The daemon as run_daemon sets it up: one worker per processor and the
// flush files written on a thread of their own.
class InProcessDaemon {
 public:
  // Order matters: the listening socket exists before any shim connects, and the flush executor is
  // set on the shared state before the two coroutines that use it are spawned. The worker threads
  // start last, once all the work is queued on io_.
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
    quor::DaemonState state(config);
    auto folder = quor::prepare_data_dir(config.data_dir);
    if (!folder) std::abort();
    state.data_folder = std::move(*folder);
    auto shared = std::make_shared<quor::SharedDaemonState>(std::move(state));
    // Flush file writes go to the one-thread pool below, so they never run on the workers serving
    // connections.
    shared->flush_executor = flush_writer_.get_executor();
    asio::local::stream_protocol::acceptor acceptor(io_);
    // The acceptor takes over the descriptor that open_listener already bound and put into
    // listening state.
    acceptor.assign(asio::local::stream_protocol(), *fd);
    asio::co_spawn(io_, quor::audit_flush_task(shared), asio::detached);
    asio::co_spawn(io_, quor::accept_loop(std::move(acceptor), shared), asio::detached);
    // hardware_concurrency may return 0, so at least one worker always runs.
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Stopping io_ first lets every run() return, so the joins finish; the folder, which holds the
  // socket and data, is removed only after nothing can use it.
  ~InProcessDaemon() {
    io_.stop();
    for (auto& t : threads_) t.join();
    flush_writer_.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string dir_;
  std::string socket_path_;
  asio::thread_pool flush_writer_{1};
  asio::io_context io_;
  std::vector<std::thread> threads_;
};

// A failed connect aborts the whole benchmark instead of returning an error.
int connect_to(const std::string& path) {
  int fd = quor::open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Loops because send may accept only part of the buffer; an error or a zero-byte send aborts.
void send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, quor::kSendNoSignal);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
}

// Counts newline-terminated replies without parsing them. Bytes past the last counted reply stay
// in pending for the next call: with pending "a\nb\nc" and count 2, two lines are dropped, "c" is
// kept, and no recv happens.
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

std::string register_line(const std::string& id) {
  return R"({"type":"register","server_id":")" + id + R"(","pid":1,"session":""})" "\n";
}

// Every audit from one shim is the same line; only the server id differs between shims.
std::string audit_line(const std::string& id) {
  return R"({"type":"audit","server_id":")" + id +
         R"(","method":"tools/call","tool_name":"read_file","gate":"audit","verdict":"allowed",)"
         R"("timestamp":"2024-05-01T10:00:00.123+00:00","latency_ms":1.25})" "\n";
}

// One shim: connects, registers and reports `audits` calls one at a time,
// noting how long each message waited for its reply.
void run_waiting_shim(const std::string& socket_path, int shim, int audits, std::vector<double>& waits_ms) {
  int fd = connect_to(socket_path);
  std::string pending;
  std::string id = "srv" + std::to_string(shim);
  // The wait runs from just before the send to the arrival of the reply, so it includes time spent
  // queued behind other connections.
  auto exchange = [&](const std::string& line) {
    auto sent = Clock::now();
    send_all(fd, line);
    read_replies(fd, 1, pending);
    waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  };
  // The register goes first, so each shim's first recorded wait is always the register's.
  exchange(register_line(id));
  std::string audit = audit_line(id);
  for (int i = 0; i < audits; ++i) exchange(audit);
  ::close(fd);
}

// Nearest rank over indices 0 to n-1, rounded: with 1000 samples, 0.99 gives 0.99*999+0.5 =
// 989.51, so index 989.
double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(rank, sorted.size() - 1)];
}

void BM_DaemonAuditsWaitingShims(benchmark::State& state) {
  const int shims = static_cast<int>(state.range(0));
  // About the same number of messages in every run, at least 250 a shim.
  const int audits = std::max(250, 64'000 / shims);
  InProcessDaemon daemon;
  std::vector<double> all_waits;
  // Taken from w.front() below, which is always the register's wait and so the one that opened the
  // connection.
  double first_max = 0;  // of the messages that open a connection
  for (auto _ : state) {
    // One vector per shim, so threads never append to the same vector.
    std::vector<std::vector<double>> waits(static_cast<size_t>(shims));
    std::vector<std::thread> threads;
    for (int s = 0; s < shims; ++s) {
      // std::ref makes each thread fill its own slot in waits and not a copy.
      threads.emplace_back(run_waiting_shim, daemon.socket_path(), s, audits, std::ref(waits[static_cast<size_t>(s)]));
    }
    for (auto& t : threads) t.join();
    for (const auto& w : waits) {
      first_max = std::max(first_max, w.front());
      all_waits.insert(all_waits.end(), w.begin(), w.end());
    }
  }
  // all_waits gathers every iteration, so the percentiles cover all three runs together.
  std::sort(all_waits.begin(), all_waits.end());
  // Items count the registers as well as the audits.
  state.SetItemsProcessed(static_cast<int64_t>(all_waits.size()));
  state.counters["p99_ms"] = percentile(all_waits, 0.99);
  state.counters["p999_ms"] = percentile(all_waits, 0.999);
  state.counters["max_ms"] = all_waits.empty() ? 0 : all_waits.back();
  state.counters["first_max_ms"] = first_max;
}

BENCHMARK(BM_DaemonAuditsWaitingShims)
    ->ArgName("shims")
    ->Arg(1)
    ->Arg(16)
    ->Arg(48)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kBatchShims = 16;
constexpr int kBatchAuditsPerShim = 2000;

void run_batching_shim(const std::string& socket_path, int shim, int batch) {
  int fd = connect_to(socket_path);
  std::string pending;
  std::string id = "srv" + std::to_string(shim);
  send_all(fd, register_line(id));
  read_replies(fd, 1, pending);
  std::string audit = audit_line(id);
  // With batch 100 this sends 20 batches of 100 identical lines.
  for (int sent = 0; sent < kBatchAuditsPerShim; sent += batch) {
    std::string lines;
    for (int i = sent; i < sent + batch; ++i) lines += audit;
    send_all(fd, lines);
    // All replies of a batch are read before the next batch is written, so at most one batch is
    // ever in flight per shim.
    read_replies(fd, batch, pending);
  }
  ::close(fd);
}

// One daemon serves every iteration; its state carries over from one run to the next.
void BM_DaemonAudits16BatchingShims(benchmark::State& state) {
  InProcessDaemon daemon;
  int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> shims;
    for (int s = 0; s < kBatchShims; ++s) shims.emplace_back(run_batching_shim, daemon.socket_path(), s, batch);
    for (auto& t : shims) t.join();
  }
  // Only audit lines count here; the 16 registers per iteration are left out.
  state.SetItemsProcessed(state.iterations() * kBatchShims * kBatchAuditsPerShim);
}

BENCHMARK(BM_DaemonAudits16BatchingShims)->ArgName("batch")->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
