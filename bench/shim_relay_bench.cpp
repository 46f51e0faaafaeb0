// Throughput, added latency and peak memory of quor-shim against a plain pipe.
//   quor-shim-relay-bench            runs every measurement and prints a table
// The same program plays the peers: gen (a server that writes lines), sink (a
// server that reads a number of bytes) and responder (a server that answers
// each request line).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef QUOR_SHIM_PATH
#error "QUOR_SHIM_PATH must name the quor-shim binary"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string notification(size_t size) {
  std::string head = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")";
  std::string tail = "\"}}\n";
  size_t pad = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  return head + std::string(pad, 'x') + tail;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

int run_gen(size_t size, size_t count) {
  std::string line = notification(size);
  std::string block;
  while (block.size() < (1u << 20) && block.size() < line.size() * count) block += line;
  size_t per_block = block.size() / line.size();
  size_t left = count;
  while (left > 0) {
    size_t n = std::min(left, per_block);
    write_all(1, block.data(), n * line.size());
    left -= n;
  }
  return 0;
}

int run_sink(size_t total) {
  std::vector<char> buf(1 << 20);
  size_t seen = 0;
  while (seen < total) {
    ssize_t n = ::read(0, buf.data(), buf.size());
    if (n <= 0) break;
    seen += static_cast<size_t>(n);
  }
  write_all(3, "done\n", 5);
  return 0;
}

int run_responder() {
  std::string buf;
  std::vector<char> chunk(65536);
  for (;;) {
    ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n <= 0) return 0;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      size_t at = line.find("\"id\":");
      if (at == std::string::npos) continue;
      size_t end = line.find_first_of(",}", at);
      std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":" + line.substr(at + 5, end - at - 5) +
                          ",\"result\":{\"content\":[]}}\n";
      write_all(1, reply.data(), reply.size());
    }
  }
}

struct Spawned {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Starts argv with pipes on 0 and 1, and `fd3` (if any) as its descriptor 3.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  Spawned s;
  if (posix_spawn(&s.pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  s.in = in[1];
  s.out = out[0];
  return s;
}

long wait_rss_kb(pid_t pid) {
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
}

// Answers each line with "ok", like the daemon.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([c] {
          std::vector<char> buf(65536);
          const char ok[] = "{\"type\":\"ok\",\"message\":\"ok\"}\n";
          ssize_t n;
          while ((n = ::read(c, buf.data(), buf.size())) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
              if (buf[static_cast<size_t>(i)] == '\n') write_all(c, ok, sizeof ok - 1);
            }
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~FakeDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::filesystem::remove(path_);
  }

 private:
  std::string path_;
  int fd_;
  std::thread thread_;
};

struct Setup {
  std::string self;
  std::string dir;
  std::vector<std::string> env(bool daemon, bool audit = true) const {
    std::string home = dir + (audit ? "/home" : "/home-no-audit");
    return {"PATH=/usr/bin:/bin", "HOME=" + home, "QUOR_SERVER_ID=bench", "QUOR_LOG=",
            "QUOR_SOCKET=" + dir + (daemon ? "/daemon.sock" : "/none.sock")};
  }
};

struct Rate {
  double seconds;
  long rss_kb;
};

// Agent to server: we write `count` lines; the sink tells us when all arrived.
Rate agent_to_server(const Setup& s, bool shim, bool daemon, size_t size, size_t count) {
  std::string line = notification(size);
  size_t total = line.size() * count;
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argv;
  if (shim) {
    argv = {QUOR_SHIM_PATH, s.self, "sink", std::to_string(total)};
  } else {
    argv = {"/bin/sh", "-c", "cat | \"$0\" sink \"$1\"", s.self, std::to_string(total)};
  }
  auto t0 = Clock::now();
  Spawned p = spawn(argv, s.env(daemon), done[1]);
  ::close(done[1]);
  std::thread drain([fd = p.out] {
    char b[65536];
    while (::read(fd, b, sizeof b) > 0) {
    }
  });
  std::string block;
  while (block.size() < (1u << 20) && block.size() < total) block += line;
  size_t per = block.size() / line.size();
  for (size_t left = count; left > 0;) {
    size_t n = std::min(left, per);
    write_all(p.in, block.data(), n * line.size());
    left -= n;
  }
  char b[8];
  ssize_t got = ::read(done[0], b, sizeof b);
  (void)got;
  auto t1 = Clock::now();
  ::close(p.in);
  long rss = wait_rss_kb(p.pid);
  drain.join();
  ::close(p.out);
  ::close(done[0]);
  return {std::chrono::duration<double>(t1 - t0).count(), rss};
}

// Server to agent: the generator writes `count` lines; we read to the end.
Rate server_to_agent(const Setup& s, bool shim, bool daemon, size_t size, size_t count) {
  std::vector<std::string> argv;
  if (shim) {
    argv = {QUOR_SHIM_PATH, s.self, "gen", std::to_string(size), std::to_string(count)};
  } else {
    argv = {"/bin/sh", "-c", "\"$0\" gen \"$1\" \"$2\" | cat", s.self, std::to_string(size), std::to_string(count)};
  }
  auto t0 = Clock::now();
  Spawned p = spawn(argv, s.env(daemon));
  std::vector<char> b(1 << 20);
  while (::read(p.out, b.data(), b.size()) > 0) {
  }
  auto t1 = Clock::now();
  ::close(p.in);
  long rss = wait_rss_kb(p.pid);
  ::close(p.out);
  return {std::chrono::duration<double>(t1 - t0).count(), rss};
}

struct Latency {
  double median_us;
  double p99_us;
};

Latency round_trips(const Setup& s, bool shim, bool audit, int calls) {
  std::vector<std::string> argv = shim ? std::vector<std::string>{QUOR_SHIM_PATH, s.self, "responder"}
                                       : std::vector<std::string>{s.self, "responder"};
  Spawned p = spawn(argv, s.env(false, audit));
  std::vector<double> us;
  std::string buf;
  char chunk[4096];
  for (int i = 0; i < calls + 50; ++i) {
    std::string req = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
                      ",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"message\":\"hi\"}}}\n";
    auto t0 = Clock::now();
    write_all(p.in, req.data(), req.size());
    while (buf.find('\n') == std::string::npos) {
      ssize_t n = ::read(p.out, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buf.append(chunk, static_cast<size_t>(n));
    }
    buf.erase(0, buf.find('\n') + 1);
    auto t1 = Clock::now();
    if (i >= 50) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  ::close(p.in);
  ::close(p.out);
  wait_rss_kb(p.pid);
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) return run_gen(std::stoul(argv[2]), std::stoul(argv[3]));
  if (mode == "sink" && argc == 3) return run_sink(std::stoul(argv[2]));
  if (mode == "responder") return run_responder();

  Setup s;
  s.self = std::filesystem::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/quor-shim-bench-XXXXXX";
  s.dir = ::mkdtemp(tmpl);
  std::filesystem::create_directories(s.dir + "/home");
  std::filesystem::create_directories(s.dir + "/home-no-audit");
  { FILE* f = std::fopen((s.dir + "/home-no-audit/.quor").c_str(), "w"); if (f) std::fclose(f); }
  FakeDaemon daemon(s.dir + "/daemon.sock");

  struct Load {
    const char* name;
    size_t size, count;
  } loads[] = {{"1 KB", 1024, 200000}, {"1 MB", 1 << 20, 200}};
  std::printf("%-22s %-6s %-14s %12s %10s %8s\n", "direction", "line", "through", "lines/s", "MB/s", "vs cat");
  for (const auto& l : loads) {
    for (int dir = 0; dir < 2; ++dir) {
      auto measure = [&](bool shim, bool with_daemon) {
        // Best of three: the machine is shared.
        double best = 1e9;
        for (int k = 0; k < 3; ++k) {
          Rate r = dir == 0 ? agent_to_server(s, shim, with_daemon, l.size, l.count)
                            : server_to_agent(s, shim, with_daemon, l.size, l.count);
          best = std::min(best, r.seconds);
        }
        return best;
      };
      double base = measure(false, false);
      const char* dname = dir == 0 ? "agent -> server" : "server -> agent";
      double mb = static_cast<double>(l.size * l.count) / 1e6;
      std::printf("%-22s %-6s %-14s %12.0f %10.1f %8s\n", dname, l.name, "cat", static_cast<double>(l.count) / base, mb / base, "1.00x");
      for (bool with_daemon : {false, true}) {
        double t = measure(true, with_daemon);
        std::printf("%-22s %-6s %-14s %12.0f %10.1f %7.2fx\n", dname, l.name,
                    with_daemon ? "shim+daemon" : "shim", static_cast<double>(l.count) / t, mb / t, t / base);
      }
    }
  }

  Latency direct = round_trips(s, false, false, 2000);
  Latency bare = round_trips(s, true, false, 2000);
  Latency audited = round_trips(s, true, true, 2000);
  std::printf("\ntools/call round trip (us)      median      p99\n");
  std::printf("  direct to the server        %8.1f %8.1f\n", direct.median_us, direct.p99_us);
  std::printf("  shim, no audit store        %8.1f %8.1f   added %.1f / %.1f\n", bare.median_us, bare.p99_us,
              bare.median_us - direct.median_us, bare.p99_us - direct.p99_us);
  std::printf("  shim, audit.db in /tmp      %8.1f %8.1f   added %.1f / %.1f\n", audited.median_us, audited.p99_us,
              audited.median_us - direct.median_us, audited.p99_us - direct.p99_us);

  Rate big = agent_to_server(s, true, false, 10 << 20, 1);
  Rate big_back = server_to_agent(s, true, false, 10 << 20, 1);
  std::printf("\npeak memory of the shim relaying one 10 MB line: %.1f MB agent->server, %.1f MB server->agent\n",
              static_cast<double>(big.rss_kb) / 1024, static_cast<double>(big_back.rss_kb) / 1024);
  std::filesystem::remove_all(s.dir);
  return 0;
}
