// Throughput, added latency and peak memory of quor-shim and quor-mcp-bridge
// against a plain pipe.
//   quor-shim-relay-bench [--program shim|bridge|all] [--case NAME]...
// prints one table with cat, the programs asked for and each case (names:
// a2s-1k, s2a-1k, a2s-1m, s2a-1m, latency, memory; all by default).
// The same program plays the peers: gen (a server that writes lines), sink (a
// server that reads a number of bytes and then says so through a FIFO) and
// responder (a server that answers each request line). The bridge starts only
// a signed server: a temporary registry entry names this program, signed with
// a key made for the run, and `peer <file>` reads the peer's arguments from a
// file written before each start.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <limits.h>
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "base/json.h"
#include "base/posix_compat.h"
#include "base/sha256.h"
#include "base/time.h"

#ifndef QUOR_SHIM_PATH
#error "QUOR_SHIM_PATH must name the quor-shim binary"
#endif
#ifndef QUOR_BRIDGE_PATH
#error "QUOR_BRIDGE_PATH must name the quor-mcp-bridge binary"
#endif

extern char** environ;

namespace {

using namespace quor;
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

// A server stays alive after its output, as a real one waits for the next
// request: a relay that holds lines back until its input ends shows.
int drain_input() {
  std::vector<char> buf(65536);
  while (::read(0, buf.data(), buf.size()) > 0) {
  }
  return 0;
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
  return drain_input();
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reports through the FIFO when its first bytes came, how many, and when the
// last came: the steady clock is the same in every process.
int run_sink(size_t total, const char* fifo) {
  std::vector<char> buf(1 << 20);
  size_t seen = 0, first_bytes = 0;
  long long first_ns = 0;
  while (seen < total) {
    ssize_t n = ::read(0, buf.data(), buf.size());
    if (n <= 0) break;
    if (seen == 0) {
      first_ns = now_ns();
      first_bytes = static_cast<size_t>(n);
    }
    seen += static_cast<size_t>(n);
  }
  std::string report = std::to_string(first_ns) + " " + std::to_string(first_bytes) + " " + std::to_string(now_ns()) + "\n";
  int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    write_all(fd, report.data(), report.size());
    ::close(fd);
  }
  return drain_input();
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
  if (quor::open_cloexec_pipe(in) != 0 || quor::open_cloexec_pipe(out) != 0) std::abort();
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
#if defined(__APPLE__)
  return ru.ru_maxrss / 1024;  // bytes there, kilobytes on Linux
#else
  return ru.ru_maxrss;
#endif
}

// Answers each line with "ok", like the daemon.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::string path) : path_(std::move(path)) {
    fd_ = quor::open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    thread_ = std::thread([this] {
      for (;;) {
        int c = quor::accept_cloexec(fd_);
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

enum class Program { Cat, Shim, ShimDaemon, Bridge };

const char* program_name(Program p) {
  switch (p) {
    case Program::Cat: return "cat";
    case Program::Shim: return "shim";
    case Program::ShimDaemon: return "shim+daemon";
    case Program::Bridge: return "bridge";
  }
  return "?";
}

struct Setup {
  std::string self;
  std::string dir;
  std::string bridge_db;  // the bridge's audit database
  std::vector<std::string> env(bool daemon, bool audit = true) const {
    std::string home = dir + (audit ? "/home" : "/home-no-audit");
    return {"PATH=/usr/bin:/bin", "HOME=" + home, "QUOR_SERVER_ID=bench", "QUOR_LOG=",
            "QUOR_SOCKET=" + dir + (daemon ? "/daemon.sock" : "/none.sock")};
  }
  std::string fifo() const { return dir + "/done.fifo"; }
  std::string peer_file() const { return dir + "/peer.args"; }

  // The command that puts `program` between us and a peer run with `peer`.
  std::vector<std::string> command(Program program, bool agent_to_server, const std::vector<std::string>& peer) const {
    std::vector<std::string> argv;
    switch (program) {
      case Program::Cat:
        argv = {"/bin/sh", "-c", agent_to_server ? "cat | \"$0\" \"$@\"" : "\"$0\" \"$@\" | cat", self};
        break;
      case Program::Shim:
      case Program::ShimDaemon:
        argv = {QUOR_SHIM_PATH, self};
        break;
      case Program::Bridge: {
        // The signed manifest starts `peer <file>`: the arguments go there.
        std::ofstream f(peer_file(), std::ios::trunc);
        for (const auto& a : peer) f << a << '\n';
        return {QUOR_BRIDGE_PATH, "--audit-db", bridge_db, "bench"};
      }
    }
    argv.insert(argv.end(), peer.begin(), peer.end());
    return argv;
  }
};

std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Json byte_array(const unsigned char* p, size_t n) {
  JsonArray a;
  for (size_t i = 0; i < n; ++i) a.emplace_back(static_cast<unsigned>(p[i]));
  return a;
}

// ~/.quor/mcp/bench with a manifest that starts this program as the peer and
// a classical signature of it made with a key of this run.
void write_signed_registry(const Setup& s) {
  std::string dir = s.dir + "/home/.quor/mcp/bench";
  std::filesystem::create_directories(dir);
  std::string manifest = "id = \"bench\"\nname = \"Relay bench peer\"\nversion = \"1.0.0\"\n"
                         "publisher = \"quor-bench\"\ndescription = \"Plays the server of the relay benchmark.\"\n"
                         "command = " + toml_string(s.self) + "\nargs = [\"peer\", " + toml_string(s.peer_file()) +
                         "]\ntools = [\"echo\"]\nvisibility = \"private\"\ncapabilities = [\"process_spawn\"]\n\n"
                         "[env]\nPATH = \"/usr/bin:/bin\"\n";
  Sha256Digest hash = sha256(manifest);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  unsigned char pub[32];
  size_t pub_len = sizeof pub;
  if (key == nullptr || ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, sig, &sig_len, hash.data(), hash.size()) != 1 ||
      EVP_PKEY_get_raw_public_key(key, pub, &pub_len) != 1) {
    std::fprintf(stderr, "cannot sign the bench manifest\n");
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  JsonObject signature = {{"skill_hash", byte_array(hash.data(), hash.size())},
                          {"signature", byte_array(sig, sig_len)},
                          {"publisher_key", byte_array(pub, pub_len)},
                          {"signed_at", format_rfc3339(SystemClock::instance().now())},
                          {"key_expires", nullptr}};
  std::ofstream(dir + "/manifest.toml", std::ios::binary) << manifest;
  std::ofstream(dir + "/signature.json", std::ios::binary) << to_json(Json(std::move(signature)));
}

struct Rate {
  double seconds;         // from the start of the program to the last byte
  double steady_seconds;  // from the first byte relayed to the last
  size_t steady_bytes;    // what came in that time
  double start_seconds;   // until the first byte came through
  long rss_kb;
};

// Agent to server: we write `count` lines; the sink tells us when all arrived.
Rate agent_to_server(const Setup& s, Program program, size_t size, size_t count) {
  std::string line = notification(size);
  size_t total = line.size() * count;
  // Read and write: the open does not wait for the sink.
  int done = ::open(s.fifo().c_str(), O_RDWR | O_CLOEXEC);
  if (done < 0) std::abort();
  long long t0 = now_ns();
  Spawned p = spawn(s.command(program, true, {"sink", std::to_string(total), s.fifo()}),
                    s.env(program == Program::ShimDaemon));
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
  pollfd pf{done, POLLIN, 0};
  if (::poll(&pf, 1, 300000) != 1) {
    std::fprintf(stderr, "%s: the sink did not finish\n", program_name(program));
    std::abort();
  }
  char b[128] = {};
  ssize_t got = ::read(done, b, sizeof b - 1);
  (void)got;
  long long first_ns = 0, last_ns = 0;
  size_t first_bytes = 0;
  std::istringstream(b) >> first_ns >> first_bytes >> last_ns;
  ::close(p.in);
  long rss = wait_rss_kb(p.pid);
  drain.join();
  ::close(p.out);
  ::close(done);
  return {static_cast<double>(last_ns - t0) / 1e9, static_cast<double>(last_ns - first_ns) / 1e9, total - first_bytes,
          static_cast<double>(first_ns - t0) / 1e9, rss};
}

// Server to agent: the generator writes `count` lines and stays; we read
// them all, then end our input.
Rate server_to_agent(const Setup& s, Program program, size_t size, size_t count) {
  size_t total = notification(size).size() * count;
  long long t0 = now_ns();
  Spawned p = spawn(s.command(program, false, {"gen", std::to_string(size), std::to_string(count)}),
                    s.env(program == Program::ShimDaemon));
  std::vector<char> b(1 << 20);
  size_t seen = 0, first_bytes = 0;
  long long first_ns = 0;
  while (seen < total) {
    pollfd pf{p.out, POLLIN, 0};
    if (::poll(&pf, 1, 60000) != 1) {
      std::fprintf(stderr, "%s: %zu of %zu bytes, the rest held back\n", program_name(program), seen, total);
      std::abort();
    }
    ssize_t n = ::read(p.out, b.data(), b.size());
    if (n <= 0) break;
    if (seen == 0) {
      first_ns = now_ns();
      first_bytes = static_cast<size_t>(n);
    }
    seen += static_cast<size_t>(n);
  }
  long long last_ns = now_ns();
  ::close(p.in);
  long rss = wait_rss_kb(p.pid);
  ::close(p.out);
  return {static_cast<double>(last_ns - t0) / 1e9, static_cast<double>(last_ns - first_ns) / 1e9, seen - first_bytes,
          static_cast<double>(first_ns - t0) / 1e9, rss};
}

struct Latency {
  double median_us;
  double p99_us;
};

Latency round_trips(const std::vector<std::string>& argv, const std::vector<std::string>& env, int calls) {
  Spawned p = spawn(argv, env);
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

int run_peer(const std::vector<std::string>& a) {
  if (a.size() == 3 && a[0] == "gen") return run_gen(std::stoul(a[1]), std::stoul(a[2]));
  if (a.size() == 3 && a[0] == "sink") return run_sink(std::stoul(a[1]), a[2].c_str());
  if (a.size() == 1 && a[0] == "responder") return run_responder();
  std::fprintf(stderr, "unknown peer arguments\n");
  return 2;
}

int run_peer_from_file(const char* path) {
  std::ifstream f(path);
  std::vector<std::string> args;
  for (std::string line; std::getline(f, line);) args.push_back(line);
  return run_peer(args);
}

// This program's own file, for starting it again as a peer.
std::string executable_path([[maybe_unused]] const char* argv0) {
#if defined(__linux__)
  return std::filesystem::canonical("/proc/self/exe").string();
#elif defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) std::abort();
  return std::filesystem::canonical(buf).string();
#else
  return std::filesystem::canonical(argv0).string();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "peer") return run_peer_from_file(args[1].c_str());
  if (!args.empty() && (args[0] == "gen" || args[0] == "sink" || args[0] == "responder")) return run_peer(args);

  bool want_shim = true, want_bridge = true;
  std::vector<std::string> cases;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--program" && i + 1 < args.size()) {
      const std::string& p = args[++i];
      want_shim = p == "shim" || p == "all";
      want_bridge = p == "bridge" || p == "all";
    } else if (args[i] == "--case" && i + 1 < args.size()) {
      cases.push_back(args[++i]);
    } else {
      std::fprintf(stderr, "usage: quor-shim-relay-bench [--program shim|bridge|all] [--case NAME]...\n");
      return 2;
    }
  }
  auto wanted = [&](const std::string& name) {
    return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
  };

  Setup s;
  s.self = executable_path(argv[0]);
  char tmpl[] = "/tmp/quor-relay-bench-XXXXXX";
  s.dir = ::mkdtemp(tmpl);
  std::filesystem::create_directories(s.dir + "/home");
  std::filesystem::create_directories(s.dir + "/home-no-audit");
  { FILE* f = std::fopen((s.dir + "/home-no-audit/.quor").c_str(), "w"); if (f) std::fclose(f); }
  if (::mkfifo(s.fifo().c_str(), 0600) != 0) std::abort();
  write_signed_registry(s);
  // The bridge audits every request with a synced write; its throughput runs
  // keep the database in memory so that the figures show the relay, not the disk.
  std::string shm_dir;
  if (std::filesystem::is_directory("/dev/shm")) {
    char shm_tmpl[] = "/dev/shm/quor-relay-bench-XXXXXX";
    if (::mkdtemp(shm_tmpl) != nullptr) shm_dir = shm_tmpl;
  }
  std::string memory_db = (shm_dir.empty() ? s.dir : shm_dir) + "/audit.db";
  std::string disk_db = s.dir + "/home/.quor/audit.db";
  s.bridge_db = memory_db;
  FakeDaemon daemon(s.dir + "/daemon.sock");

  std::vector<Program> programs = {Program::Cat};
  if (want_shim) {
    programs.push_back(Program::Shim);
    programs.push_back(Program::ShimDaemon);
  }
  if (want_bridge) programs.push_back(Program::Bridge);

  struct Load {
    const char* name;
    const char* tag;
    size_t size, count;
  } loads[] = {{"1 KB", "1k", 1024, 200000}, {"1 MB", "1m", 1 << 20, 200}};
  bool header = false;
  for (const auto& l : loads) {
    for (int dir = 0; dir < 2; ++dir) {
      if (!wanted(std::string(dir == 0 ? "a2s-" : "s2a-") + l.tag)) continue;
      if (!header) {
        // Rates are taken from the first byte through to the last; start-up
        // (client detection, signature check, spawning) is shown apart.
        std::printf("%-16s %-5s %-12s %10s %9s %7s %9s %11s\n", "direction", "line", "through", "lines/s", "MB/s",
                    "vs cat", "start ms", "whole run");
        header = true;
      }
      // Rounds that take every program in turn, best of each kept: the
      // machine is shared, and a busy moment then hurts no program alone.
      std::vector<Rate> best(programs.size(), Rate{1e9, 1e9, 1, 0, 0});
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < programs.size(); ++i) {
          Rate r = dir == 0 ? agent_to_server(s, programs[i], l.size, l.count)
                            : server_to_agent(s, programs[i], l.size, l.count);
          double whole = std::min(best[i].seconds, r.seconds);
          if (r.steady_seconds / static_cast<double>(r.steady_bytes) <
              best[i].steady_seconds / static_cast<double>(best[i].steady_bytes)) {
            best[i] = r;
          }
          best[i].seconds = whole;
        }
      }
      const char* dname = dir == 0 ? "agent -> server" : "server -> agent";
      double base_rate = static_cast<double>(best[0].steady_bytes) / best[0].steady_seconds;
      double base_whole = best[0].seconds;
      for (size_t i = 0; i < programs.size(); ++i) {
        const Rate& r = best[i];
        double bytes_per_s = static_cast<double>(r.steady_bytes) / r.steady_seconds;
        std::printf("%-16s %-5s %-12s %10.0f %9.1f %6.2fx %9.1f %10.2fx\n", dname, l.name, program_name(programs[i]),
                    bytes_per_s / static_cast<double>(l.size), bytes_per_s / 1e6, base_rate / bytes_per_s,
                    r.start_seconds * 1e3, r.seconds / base_whole);
        std::fflush(stdout);
      }
    }
  }

  if (wanted("latency")) {
    auto show = [](const char* name, Latency l, const Latency* direct) {
      std::printf("  %-42s %8.1f %8.1f", name, l.median_us, l.p99_us);
      if (direct != nullptr) std::printf("   added %.1f / %.1f", l.median_us - direct->median_us, l.p99_us - direct->p99_us);
      std::printf("\n");
      std::fflush(stdout);
    };
    std::printf("\ntools/call round trip (us)                      median      p99\n");
    Latency direct = round_trips({s.self, "responder"}, s.env(false, false), 2000);
    show("direct to the server", direct, nullptr);
    if (want_shim) {
      show("shim, no audit store", round_trips({QUOR_SHIM_PATH, s.self, "responder"}, s.env(false, false), 2000),
           &direct);
      show("shim, audit.db in /tmp", round_trips({QUOR_SHIM_PATH, s.self, "responder"}, s.env(false, true), 2000),
           &direct);
    }
    if (want_bridge) {
      Setup on_disk = s;
      on_disk.bridge_db = disk_db;
      show("bridge, audit.db in /tmp", round_trips(on_disk.command(Program::Bridge, true, {"responder"}), s.env(false), 2000),
           &direct);
      show("bridge, audit.db in memory (no disk sync)",
           round_trips(s.command(Program::Bridge, true, {"responder"}), s.env(false), 2000), &direct);
    }
  }

  if (wanted("memory")) {
    std::printf("\npeak memory relaying one 10 MB line (MB)    agent->server  server->agent\n");
    for (Program program : programs) {
      if (program == Program::Cat || program == Program::ShimDaemon) continue;
      Rate to_server = agent_to_server(s, program, 10 << 20, 1);
      Rate to_agent = server_to_agent(s, program, 10 << 20, 1);
      std::printf("  %-42s %13.1f %14.1f\n", program_name(program), static_cast<double>(to_server.rss_kb) / 1024,
                  static_cast<double>(to_agent.rss_kb) / 1024);
    }
  }
  std::filesystem::remove_all(s.dir);
  if (!shm_dir.empty()) std::filesystem::remove_all(shm_dir);
  return 0;
}
