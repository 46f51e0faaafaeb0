// Many processes appending to one audit database, as one shim per server and
// the bridge do: appends per second in all, and the latency of one append
// (its wait for the other writers included) at the median and in the tail.
//   quor-audit-writers-bench [--seconds S] [--dir DIR] [WRITERS...]
// Writers default to 1 4 16 64; the database lies in a fresh folder under DIR
// (default: the system's temporary folder) and every append is fully synced.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "types/audit_store.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  float ms;
  bool ok;
};

void write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// One writer: waits for the start, appends until the time is up, and sends
// every append's latency back.
[[noreturn]] void writer(const std::string& db, int start_fd, int result_fd, double seconds) {
  auto store = quor::open_audit_store(db);
  char go = 0;
  if (::read(start_fd, &go, 1) != 1 || !store) ::_exit(1);
  quor::Json details(quor::JsonObject{{"action", "mcp_request"},
                                      {"client", "Claude Code"},
                                      {"latency_ms", 12.5},
                                      {"mcp_id", "filesystem"},
                                      {"method", "tools/call"},
                                      {"session_id", "claude-code-4242"},
                                      {"tool", "read_file"},
                                      {"verdict", "allowed"}});
  std::vector<Sample> samples;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    auto t0 = Clock::now();
    auto entry = quor::append_audit_entry(**store, quor::AuditEventType::SkillExec, quor::AuditSeverity::Info, details);
    samples.push_back({std::chrono::duration<float, std::milli>(Clock::now() - t0).count(), entry.ok()});
  }
  write_all(result_fd, samples.data(), samples.size() * sizeof(Sample));
  ::_exit(0);
}

struct Figures {
  double per_second = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  size_t appends = 0, failed = 0;
};

Figures run(const std::string& dir, int writers, double seconds) {
  std::string db = dir + "/audit-" + std::to_string(writers) + ".db";
  { auto init = quor::open_audit_store(db); }  // the file and its table, before anyone races
  int start[2];
  if (::pipe(start) != 0) std::abort();
  std::vector<pid_t> pids;
  std::vector<int> results;
  for (int i = 0; i < writers; ++i) {
    int r[2];
    if (::pipe(r) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(r[0]);
      writer(db, start[0], r[1], seconds);
    }
    ::close(r[1]);
    pids.push_back(pid);
    results.push_back(r[0]);
  }
  ::close(start[0]);
  ::usleep(200000);  // every writer has opened the database
  auto t0 = Clock::now();
  std::string go(static_cast<size_t>(writers), 'g');
  write_all(start[1], go.data(), go.size());
  ::close(start[1]);

  std::vector<Sample> all;
  for (int fd : results) {
    Sample buf[4096];
    std::string pending;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      pending.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      size_t whole = pending.size() / sizeof(Sample);
      size_t at = all.size();
      all.resize(at + whole);
      std::memcpy(all.data() + at, pending.data(), whole * sizeof(Sample));
      pending.erase(0, whole * sizeof(Sample));
    }
    ::close(fd);
  }
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();

  Figures f;
  std::vector<float> ms;
  for (const Sample& s : all) {
    if (s.ok) {
      ms.push_back(s.ms);
    } else {
      ++f.failed;
    }
  }
  f.appends = ms.size();
  f.per_second = static_cast<double>(ms.size()) / elapsed;
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.p999 = at(0.999);
    f.max = ms.back();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::string base = std::filesystem::temp_directory_path().string();
  std::vector<int> writers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      writers.push_back(std::stoi(a));
    } else {
      std::fprintf(stderr, "usage: quor-audit-writers-bench [--seconds S] [--dir DIR] [WRITERS...]\n");
      return 2;
    }
  }
  if (writers.empty()) writers = {1, 4, 16, 64};
  std::string dir = base + "/quor-audit-writers-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("%8s %10s %9s %9s %9s %9s %8s %7s\n", "writers", "appends/s", "p50 ms", "p99 ms", "p99.9 ms", "max ms",
              "appends", "failed");
  for (int n : writers) {
    Figures f = run(dir, n, seconds);
    std::printf("%8d %10.0f %9.2f %9.2f %9.2f %9.2f %8zu %7zu\n", n, f.per_second, f.p50, f.p99, f.p999, f.max,
                f.appends, f.failed);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
