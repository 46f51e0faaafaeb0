#include "base/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_compat.h"

namespace quor {
namespace {

TEST(LineBuffer, HandsOutWholeLinesAndKeepsPartialOnes) {
  LineBuffer b;
  b.append("one\r\ntw");
  auto l = b.peek_line();
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, "one\r\n");
  b.consume(l->size());
  EXPECT_FALSE(b.peek_line());
  b.append("o\n\nthree");
  l = b.peek_line();
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, "two\n");
  b.consume(l->size());
  l = b.peek_line();
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, "\n");
  b.consume(1);
  EXPECT_FALSE(b.peek_line());
  EXPECT_EQ(b.rest(), "three");
}

TEST(LineBuffer, GrowsForLongLinesAndCompactsAfterConsumption) {
  LineBuffer b;
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) b.append(std::string_view(big).substr(i, 1000));
  EXPECT_FALSE(b.peek_line());
  b.append("\nnext");
  auto l = b.peek_line();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), big.size() + 1);
  b.consume(l->size());
  size_t cap = b.capacity();
  b.consume(4);
  for (int i = 0; i < 1000; ++i) {
    b.append("abc\n");
    auto m = b.peek_line();
    ASSERT_TRUE(m);
    b.consume(m->size());
  }
  EXPECT_EQ(b.capacity(), cap);
  EXPECT_TRUE(b.empty());
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Reads until `n` bytes arrived, or gives up after a generous time.
std::string read_exactly(int fd, size_t n) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[65536];
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

enum class Transport { Pipe, ChunkedPipe, Socket };

// The test plays the agent: it writes into the relay's input and reads its
// output, while a scripted child plays the server. Every line is forwarded.
class RelayRun {
 public:
  // `preload` is written to the relay's input, and the server's first output
  // awaited, before the relay starts.
  RelayRun(Transport t, const std::string& script, RelayOptions options = {}, std::string preload = {}) {
    ignore_sigpipe();
    int in[2], out[2];
    if (t == Transport::Socket) {
      EXPECT_EQ(open_cloexec_socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
      EXPECT_EQ(open_cloexec_socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
      ::shutdown(in[0], SHUT_WR);
    } else {
      EXPECT_EQ(open_cloexec_pipe(in), 0);
      EXPECT_EQ(open_cloexec_pipe(out), 0);
    }
    options.reopen_pipe_output = t != Transport::ChunkedPipe;
    relay_in_.reset(in[0]);
    agent_write_.reset(in[1]);
    agent_read_.reset(out[0]);
    relay_out_.reset(out[1]);

    SpawnOptions so;
    so.argv = {"/bin/sh", "-c", script};
    // A server left sleeping must not hold the test runner's output open.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    so.stderr_fd = null.get();
    auto child = spawn_process(so);
    EXPECT_TRUE(child.ok());
    child_ = std::move(*child);
    if (!preload.empty()) {
      write_all(agent_write_.get(), preload);
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      ::poll(&p, 1, 10000);
    }

    RelayIo io;
    io.agent_in = relay_in_.get();
    io.agent_out = relay_out_.get();
    io.server_in = child_.stdin_fd();
    io.server_out = child_.stdout_fd();
    io.child = &child_;
    io.close_server_in = [this] { child_.close_stdin(); };
    relay_ = std::make_unique<Relay>(io, options);
    result_ = std::async(std::launch::async, [this] {
      RelayCallbacks cb;
      cb.agent_line = [this](std::string_view line) {
        agent_lines.emplace_back(line);
        return relay_->write_to_server(line);
      };
      cb.server_line = [this](std::string_view line) {
        server_lines.emplace_back(line);
        agent_lines_before_server.push_back(agent_lines.size());
        return relay_->write_to_agent(line);
      };
      RelayResult r = relay_->run(cb);
      relay_.reset();  // it may hold a private opening of the output
      relay_out_.reset();  // the agent sees the end
      return r;
    });
  }

  ~RelayRun() {
    agent_write_.reset();
    agent_read_.reset();
    if (result_.valid()) result_.wait();
  }

  RelayResult finish() {
    EXPECT_EQ(result_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return result_.get();
  }

  int agent_write() { return agent_write_.get(); }
  int agent_read() { return agent_read_.get(); }
  void close_agent_write() { agent_write_.reset(); }
  void close_agent_read() { agent_read_.reset(); }

  std::vector<std::string> agent_lines;
  std::vector<std::string> server_lines;
  std::vector<size_t> agent_lines_before_server;

 private:
  UniqueFd relay_in_, agent_write_, agent_read_, relay_out_;
  ChildProcess child_;
  std::unique_ptr<Relay> relay_;
  std::future<RelayResult> result_;
};

class RelayTransport : public ::testing::TestWithParam<Transport> {};

INSTANTIATE_TEST_SUITE_P(All, RelayTransport,
                         ::testing::Values(Transport::Pipe, Transport::ChunkedPipe, Transport::Socket),
                         [](const auto& p) {
                           switch (p.param) {
                             case Transport::Pipe: return std::string("Pipe");
                             case Transport::ChunkedPipe: return std::string("ChunkedPipe");
                             case Transport::Socket: return std::string("Socket");
                           }
                           return std::string();
                         });

TEST_P(RelayTransport, LinesPassByteForByteInBothDirections) {
  RelayRun run(GetParam(), "exec cat");
  std::string sent = "{\"a\":1}\r\n\n  {\"b\": \"\xc3\xa9\"}  \n";
  write_all(run.agent_write(), sent.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_all(run.agent_write(), sent.substr(5));
  EXPECT_EQ(read_exactly(run.agent_read(), sent.size()), sent);
  run.close_agent_write();
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::AgentClosed);
  EXPECT_EQ(run.agent_lines, (std::vector<std::string>{"{\"a\":1}\r\n", "\n", "  {\"b\": \"\xc3\xa9\"}  \n"}));
  EXPECT_EQ(run.server_lines, run.agent_lines);
}

TEST_P(RelayTransport, TwoLargeLinesInFlightDoNotDeadlock) {
  // The server writes a large line before it reads anything; the agent writes
  // a large line before it reads anything.
  const size_t size = 3 * 1024 * 1024;
  RelayRun run(GetParam(), "head -c 3145728 /dev/zero | tr '\\0' s; echo; cat >/dev/null; exit 0");
  std::string line(size, 'a');
  line += '\n';
  write_all(run.agent_write(), line);
  std::string got = read_exactly(run.agent_read(), size + 1);
  EXPECT_EQ(got, std::string(size, 's') + "\n");
  run.close_agent_write();
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::AgentClosed);
  ASSERT_EQ(run.agent_lines.size(), 1u);
  EXPECT_EQ(run.agent_lines[0].size(), size + 1);
}

TEST_P(RelayTransport, AgentLineWithoutLineFeedIsHandledAtTheEnd) {
  RelayRun run(GetParam(), "exec cat");
  write_all(run.agent_write(), "first\nno-feed");
  run.close_agent_write();
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::AgentClosed);
  EXPECT_EQ(run.agent_lines, (std::vector<std::string>{"first\n", "no-feed"}));
}

// Whichever of the child's end and its end of output is seen first, what it
// wrote reaches the agent and its status is reported.
TEST(Relay, ChildEndRelaysItsLastOutputAndStatus) {
  struct Case {
    const char* script;
    std::string output;
    int status;
  } cases[] = {
      {"printf 'a\\nb\\nlast'; exit 3", "a\nb\nlast", 3},
      {"printf '{\"id\":1}\\n'; exit 0", "{\"id\":1}\n", 0},
      {"echo bye; kill -9 $$", "bye\n", 1},
      {"exit 7", "", 7},
  };
  for (const auto& c : cases) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      RelayOptions o;
      o.seed = seed;
      RelayRun run(Transport::Pipe, c.script, o);
      RelayResult r = run.finish();
      EXPECT_EQ(read_all(run.agent_read()), c.output) << c.script << " seed " << seed;
      ASSERT_TRUE(r.child_status.has_value()) << c.script << " seed " << seed;
      EXPECT_EQ(*r.child_status, c.status) << c.script;
      EXPECT_TRUE(r.ending == RelayEnding::ChildExited || r.ending == RelayEnding::ServerClosed);
    }
  }
}

TEST(Relay, GrandchildHoldingTheOutputOpenDoesNotHoldTheEnd) {
  RelayOptions o;
  o.child_drain_ms = 200;
  o.child_exit_wait_ms = 200;
  RelayRun run(Transport::Pipe, "(sleep 30 &); echo hi; exit 4", o);
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::ChildExited);
  EXPECT_EQ(r.child_status, 4);
  EXPECT_EQ(run.server_lines, std::vector<std::string>{"hi\n"});
}

TEST(Relay, ServerClosingItsOutputButRunningOnEndsWithoutStatus) {
  RelayOptions o;
  o.child_exit_wait_ms = 100;
  RelayRun run(Transport::Pipe, "exec 1>&-; sleep 30", o);
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::ServerClosed);
  EXPECT_FALSE(r.child_status.has_value());
}

TEST(Relay, LinesThatAreNotUtf8AreReadErrors) {
  {
    RelayRun run(Transport::Pipe, "cat >/dev/null; exit 0");
    write_all(run.agent_write(), "ok\n\xff\xfe\n");
    RelayResult r = run.finish();
    EXPECT_EQ(r.ending, RelayEnding::AgentReadError);
    EXPECT_EQ(r.error.message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(run.agent_lines, std::vector<std::string>{"ok\n"});
  }
  {
    RelayRun run(Transport::Pipe, "printf 'fine\\n\\303(\\n'; exec sleep 30");
    RelayResult r = run.finish();
    EXPECT_EQ(r.ending, RelayEnding::ServerReadError);
    EXPECT_EQ(run.server_lines, std::vector<std::string>{"fine\n"});
  }
  {
    // The agent's lines go to their reader whatever their bytes; the
    // server's are still checked.
    RelayOptions o;
    o.agent_lines_any_bytes = true;
    RelayRun run(Transport::Pipe, "head -n 3 >/dev/null; printf 'fine\\n\\303(\\n'; exec sleep 30", o);
    write_all(run.agent_write(), "ok\n\xff\xfe\nafter\n");
    RelayResult r = run.finish();
    EXPECT_EQ(r.ending, RelayEnding::ServerReadError);
    EXPECT_EQ(run.agent_lines, (std::vector<std::string>{"ok\n", "\xff\xfe\n", "after\n"}));
    EXPECT_EQ(run.server_lines, std::vector<std::string>{"fine\n"});
  }
}

TEST(Relay, Utf8CheckAtEveryOffset) {
  struct Case {
    std::string seq;
    bool valid;
  } cases[] = {
      {"\xc3\xa9", true},         {"\xe2\x82\xac", true},     {"\xf0\x9f\x98\x80", true},
      {"\xe2\x82", false},        {"\xc0\xaf", false},        {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\x80", false},           {"\xf0\x9f\x98", false},
  };
  for (const auto& c : cases) {
    for (size_t offset = 0; offset < 10; ++offset) {
      std::string line = std::string(offset, 'a') + c.seq + "bcdefghijk\n";
      RelayRun run(Transport::Pipe, "cat >/dev/null; exit 0");
      write_all(run.agent_write(), line);
      run.close_agent_write();
      RelayResult r = run.finish();
      EXPECT_EQ(r.ending, c.valid ? RelayEnding::AgentClosed : RelayEnding::AgentReadError)
          << "offset " << offset << " sequence of " << c.seq.size();
    }
  }
}

TEST(Relay, Utf8CheckedAcrossReads) {
  // Sequences cut between reads, a line handled while the next still arrives,
  // and a bad line after a good one.
  const struct {
    std::vector<std::string> parts;  // written with a pause between
    bool valid;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\xe2", "\x82\xac" "b\n"}, true, {"a\xe2\x82\xac" "b\n"}},
      {{"x\n\xf0\x9f", "\x98", "\x80\n"}, true, {"x\n", "\xf0\x9f\x98\x80\n"}},
      {{"\xc3", "\xa9\n\xc3", "\xa9\n"}, true, {"\xc3\xa9\n", "\xc3\xa9\n"}},
      {{"ok\nb\xe2", "(\n"}, false, {"ok\n"}},
      {{"ok\n\xe2\x82", "\n"}, false, {"ok\n"}},
      {{"ok\n\xff", "fine\n"}, false, {"ok\n"}},
  };
  for (const auto& c : cases) {
    RelayRun run(Transport::Pipe, "cat >/dev/null; exit 0");
    for (const auto& part : c.parts) {
      write_all(run.agent_write(), part);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.close_agent_write();
    RelayResult r = run.finish();
    EXPECT_EQ(r.ending, c.valid ? RelayEnding::AgentClosed : RelayEnding::AgentReadError) << c.parts[0];
    EXPECT_EQ(run.agent_lines, c.lines) << c.parts[0];
  }
}

TEST(Relay, AServerCannotOutrunASlowAgent) {
  // While a line waits for the agent, the server is read only up to a bound
  // of what is buffered from it: a server that writes far more cannot finish
  // before a slow agent has read nearly all of it.
  char tmpl[] = "/tmp/quor-relay-test-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string marker = dir + "/written";
  const size_t lines = 64064;  // of 999 bytes and a line feed
  std::string script = "(head -c " + std::to_string(lines * 999) + " /dev/zero | tr '\\000' x; echo) | fold -w 999; touch " +
                       marker + "; exec cat >/dev/null";
  RelayRun run(Transport::Pipe, script);
  // A slow agent: each piece it takes lets a few more lines out.
  std::string got;
  for (int i = 0; i < 75; ++i) {
    got += read_exactly(run.agent_read(), 64 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  got += read_exactly(run.agent_read(), lines * 1000 - got.size());
  // Whole and in order: bytes read aside while a write waited come before
  // those read later.
  ASSERT_EQ(got.size(), lines * 1000);
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != (i % 1000 == 999 ? '\n' : 'x')) {
      ADD_FAILURE() << "line broken at byte " << i;
      break;
    }
  }
  // Then the server gets to its end.
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  run.close_agent_write();
  run.finish();
  std::filesystem::remove_all(dir);
}

TEST(Relay, AResponseAfterABurstReachesASlowAgent) {
  // The server writes a burst, then one response while the relay waits for
  // the agent to take the burst, then waits for the next request itself.
  const std::string script =
      "i=0; while [ $i -lt 96 ]; do printf '%01000d\\n' 0; i=$((i+1)); done; sleep 0.2; "
      "echo '{\"id\":1}'; exec cat";
  const size_t burst = 96 * 1001;
  for (Transport t : {Transport::Pipe, Transport::ChunkedPipe}) {
    RelayRun run(t, script);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string got = read_exactly(run.agent_read(), burst + 9);
    ASSERT_EQ(got.size(), burst + 9) << "transport " << static_cast<int>(t);
    EXPECT_EQ(got.substr(burst), "{\"id\":1}\n");
    run.close_agent_write();
    EXPECT_EQ(run.finish().ending, RelayEnding::AgentClosed);
  }
}

// When the agent's input ends, the server gets the end of its own and what it
// still writes is relayed: up to its end of output, its end, or the bound.
TEST(Relay, WhatTheServerWritesAfterTheAgentsEndIsRelayed) {
  const struct {
    const char* name;
    std::string script;
    std::string output;
  } cases[] = {
      {"answers after the end, then ends", "read l; sleep 0.2; echo \"answer to $l\"; sleep 0.1; echo last", "answer to ask\nlast\n"},
      {"answers, then closes its output and runs on", "read l; echo answer; exec >&-; sleep 5", "answer\n"},
      {"answers, then ends leaving a child with its output", "read l; echo answer; (sleep 5 &); exit 3", "answer\n"},
      {"answers at once and ignores the end of its input", "read l; echo answer; exec sleep 5", "answer\n"},
      {"last line without a line feed", "cat; printf tail", "ask\ntail"},
  };
  for (const auto& c : cases) {
    RelayOptions o;
    o.agent_end_drain_ms = 1500;
    RelayRun run(Transport::Pipe, c.script, o);
    write_all(run.agent_write(), "ask\n");
    run.close_agent_write();
    RelayResult r = run.finish();
    EXPECT_EQ(r.ending, RelayEnding::AgentClosed) << c.name;
    EXPECT_EQ(read_all(run.agent_read()), c.output) << c.name;
  }
}

TEST(Relay, WriteToAGoneAgentIsAnError) {
  RelayRun run(Transport::Pipe, "echo one; exec sleep 30");
  run.close_agent_read();
  RelayResult r = run.finish();
  EXPECT_EQ(r.ending, RelayEnding::HandlerFailed);
  EXPECT_EQ(r.error.message(), "Broken pipe (os error 32)");
}

TEST(Relay, WriteToADeadServerReportsItsStatus) {
  RelayOptions o;
  o.seed = 3;
  RelayRun run(Transport::Pipe, "exec 0<&-; sleep 0.2; exit 9", o);
  write_all(run.agent_write(), "to nobody\n");
  RelayResult r = run.finish();
  EXPECT_EQ(r.child_status, 9);
}

TEST(Relay, AFloodingAgentDoesNotStarveTheServer) {
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += "{\"n\":" + std::to_string(i) + "}\n";
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    RelayOptions o;
    o.seed = seed;
    RelayRun run(Transport::Pipe, "echo from-server; cat >/dev/null; exit 0", o, flood);
    EXPECT_EQ(read_exactly(run.agent_read(), 12), "from-server\n");
    run.close_agent_write();
    run.finish();
    EXPECT_EQ(run.agent_lines.size(), 3000u);
    ASSERT_EQ(run.agent_lines_before_server.size(), 1u);
    // Each wait starts at a random event: the ready server line is taken
    // within a few turns, not after the agent's backlog.
    EXPECT_LT(run.agent_lines_before_server[0], 100u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace quor
