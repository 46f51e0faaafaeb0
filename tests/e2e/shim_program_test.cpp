// The real quor-shim binary between a scripted agent (this test) and scripted
// servers: endings, exit statuses, logging, files and the daemon reports.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/posix_compat.h"
#include "base/process.h"
#include "base/testing/foreign_listener.h"
#include "gate/tests/smuggling_lines.h"
#include "gate/tests/stream_server.h"

#ifndef QUOR_SHIM_PATH
#error "QUOR_SHIM_PATH must name the quor-shim binary"
#endif

namespace quor {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ShimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, which is why the template is a writable array and not a
    // literal; each test gets its own root, and TearDown removes it.
    char tmpl[] = "/tmp/quor-shim-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ + "/home";
    fs::create_directories(home_);
    // env_ is the whole environment the shim sees, so nothing from the test's own environment
    // reaches it. QUOR_SOCKET names a path under root_ where nothing listens unless a test starts
    // FakeDaemon. The "files" id is why manifests go under .quor/mcp/files.
    env_ = {"HOME=" + home_, "PATH=/usr/bin:/bin", "QUOR_SOCKET=" + root_ + "/daemon.sock",
            "QUOR_SERVER_ID=files", "NO_COLOR=1"};
    // With SIGPIPE ignored, a write to a child that has gone returns an error instead of killing
    // the test; the writer loops rely on that n <= 0.
    ignore_sigpipe();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Drops every entry that starts with "name=" before appending, so each name has one entry and
  // the latest value wins; rfind(prefix, 0) == 0 is a starts-with test.
  void set_env(const std::string& name, const std::string& value) {
    std::erase_if(env_, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env_.push_back(name + "=" + value);
  }
  void unset_env(const std::string& name) {
    std::erase_if(env_, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  }
  // Paths are relative to home_; parent folders are made first, and an existing file is
  // overwritten.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(home_ + "/" + rel).parent_path());
    std::ofstream(home_ + "/" + rel) << text;
  }

  // Runs the shim with `args` (after its own name), feeds `input`, keeps its
  // standard input open when asked, and collects everything until it ends.
  // `ready_file`: the input is written only once that file exists.
  Outcome run(std::vector<std::string> args, const std::string& input, bool close_input = true, int delay_ms = 0,
              const std::string& ready_file = "") {
    // Standard error goes to a file through a wrapper shell that execs the shim.
    std::string err_path = root_ + "/stderr.txt";
    SpawnOptions o;
    // Inside the script "$0" is the shim and "$@" the args; exec keeps the wrapper's pid, so the
    // status waited for is the shim's own. Standard error goes to a path passed through
    // QUOR_TEST_STDERR rather than spliced into the script.
    o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$QUOR_TEST_STDERR\"", QUOR_SHIM_PATH};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env_;
    o.env->push_back("QUOR_TEST_STDERR=" + err_path);
    auto child = spawn_process(o);
    EXPECT_TRUE(child.ok());
    Outcome r;
    if (!child) return r;
    // Input is written on its own thread while this thread drains standard output. If one thread
    // did both, a large input could block against a shim whose output pipe is full.
    std::thread writer([&, fd = child->take_stdin()]() mutable {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      // Polls for ready_file every 10 ms, 3000 times, so it waits at most about 30 s and then
      // writes anyway.
      for (int i = 0; !ready_file.empty() && i < 3000 && !std::filesystem::exists(ready_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string_view rest = input;
      while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      // When asked to keep input open, the descriptor outlives the thread in held_input_. The shim
      // then sees no end of input, so the run ends only when the child does.
      if (!close_input) held_input_ = std::move(fd);
    });
    char buf[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads until end of file on the shim's output or 60 s in all; each poll waits 200 ms, so the
    // deadline is checked even while the shim is silent.
    for (;;) {
      pollfd p{child->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
      }
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    writer.join();
    // Waiting happens before held_input_ is released, so a shim that only ends on end of input
    // would hit the 60 s limit and give status -1.
    auto status = child->wait_for(60000);
    held_input_.reset();
    r.status = status.value_or(-1);
    std::ifstream e(err_path);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
  }

  std::string root_, home_;
  std::vector<std::string> env_;
  UniqueFd held_input_;
};

TEST_F(ShimProgram, UsageWithoutACommand) {
  Outcome r = run({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[quor] usage: quor-shim <command> [args...]\n");
  // No .quor folder appears: the usage check comes before anything is made under HOME.
  EXPECT_FALSE(fs::exists(home_ + "/.quor"));
}

TEST_F(ShimProgram, OptionLikeCommandIsRunAndItsFailureReported) {
  // "-h" is not read as an option but run as the server command; the spawn fails with ENOENT, and
  // the shim exits 1.
  Outcome r = run({"-h"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n");
}

// close_input false keeps the agent's side open, so the ending in that case comes from the child
// alone; err_has is matched as a substring of standard error.
TEST_F(ShimProgram, EndingsAndExitStatuses) {
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    bool close_input;
    int status;
    std::string out;
    std::string err_has;
  } cases[] = {
      {"agent closes its input", "cat >/dev/null; sleep 5", "{\"method\":\"ping\"}\n", true, 0, "", ""},
      {"child exits with 3 after its last line", "printf '{\"id\":1,\"result\":{}}\\nlast'; exit 3", "", false, 3,
       "{\"id\":1,\"result\":{}}\nlast", ""},
      {"child killed by a signal", "echo bye; kill -9 $$", "", false, 1, "bye\n", ""},
      {"child closes its output and exits 5", "exec 1>&-; sleep 0.2; exit 5", "", false, 5, "", ""},
      {"child writes no UTF-8", "printf 'ok\\n\\377\\n'; sleep 5", "", false, 0, "ok\n",
       "WARN quor_shim: child stdout read error error=stream did not contain valid UTF-8"},
      // Refused like any line the gate cannot read; the session goes on.
      {"agent writes no UTF-8", "head -n 1", "{\"id\":7,\"t\":\"\xc3(\"}\n{\"id\":8,\"method\":\"ping\"}\n", true, 0,
       "{\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused for 'files'\"},\"id\":null,"
       "\"jsonrpc\":\"2.0\"}\n{\"id\":8,\"method\":\"ping\"}\n",
       "WARN quor_shim: agent line refused: not one JSON value server_id=files error=invalid unicode code point at line 1 "
       "column 14"},
  };
  for (const auto& c : cases) {
    // Here "head -n 1" echoes the first line it gets. The expected output shows the invalid-UTF-8
    // line never reached it: the shim answers that line with -32700 and id null, and the ping with
    // id 8 is the line echoed.
    Outcome r = run({"/bin/sh", "-c", c.script}, c.input, c.close_input);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (!c.err_has.empty()) {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

TEST_F(ShimProgram, WriteToAGoneServerWithTheServerAlive) {
  // The server closed its input but runs on: a failed write is an error.
  std::string ready = root_ + "/server-closed-its-input";
  // The server closes its input, then creates the ready file ("$0"), then sleeps. The input is
  // written only after that, so the shim's write to the server meets a closed pipe while the
  // server still runs; the shim exits 1 with a Broken pipe error.
  Outcome r = run({"/bin/sh", "-c", "exec 0<&-; : >\"$0\"; sleep 3", ready}, "{\"method\":\"ping\"}\n", false, 0,
                  ready);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Broken pipe (os error 32)", 0), 0u) << r.err;
}

TEST_F(ShimProgram, WhitelistLoggingAndTheLogFilter) {
  // The manifest's tool list mixes in the number 1. The log line below counts 2 tools and names
  // only read and list, so non-string entries are left out.
  write(".quor/mcp/files/manifest.toml", "tools = [\"read\", 1, \"list\"]\n");
  const std::string call = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"rm\"}}\n";
  const std::string reply =
      "{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'rm' not in manifest for 'files'\"},\"id\":1,"
      "\"jsonrpc\":\"2.0\"}\n";

  // The rm call is answered by the shim with -32600; the server discards its input anyway, so the
  // reply can only come from the shim.
  Outcome r = run({"/bin/sh", "-c", "cat >/dev/null; exit 0"}, call);
  EXPECT_EQ(r.out, reply);
  EXPECT_NE(r.err.find("INFO quor_shim: tool whitelist active (2 tools allowed) server_id=files tools=[\"read\", \"list\"]"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARN quor_shim: tool call BLOCKED by manifest whitelist server_id=files tool=rm"),
            std::string::npos);
  EXPECT_EQ(r.err.find("\x1b["), std::string::npos);

  // An empty QUOR_LOG gives no log output at all. The malformed directive below still shows the
  // BLOCKED warning.
  set_env("QUOR_LOG", "");
  r = run({"/bin/sh", "-c", "cat >/dev/null; exit 0"}, call);
  EXPECT_EQ(r.out, reply);
  EXPECT_EQ(r.err, "");

  set_env("QUOR_LOG", "not a=directive=");
  // Setting NO_COLOR to an empty string brings the escape sequences back, as the check below
  // expects.
  set_env("NO_COLOR", "");
  r = run({"/bin/sh", "-c", "cat >/dev/null; exit 0"}, call);
  EXPECT_NE(r.err.find("BLOCKED"), std::string::npos);
  EXPECT_NE(r.err.find("\x1b["), std::string::npos);
}

// What the server receives, recorded and sent back once the last line came:
// only the lines every reader reads alike reach it.
TEST_F(ShimProgram, NoServerReaderSeesABlockedCall) {
  write(".quor/session_policy.toml", "global_block = [\"danger\"]\n");
  const std::string end = R"({"jsonrpc":"2.0","id":"end","method":"ping"})";
  std::string input, forwarded;
  size_t blocked = 0;
  // Lines the shim should block are only counted. Every other line is expected at the server in
  // its forwarded() form, in input order.
  for (const auto& c : testing::smuggling_lines()) {
    input += c.line + "\n";
    if (c.blocked_by_shim) {
      ++blocked;
    } else {
      forwarded += c.forwarded() + "\n";
    }
  }
  // sed echoes every line it gets and quits after the line with id "end", so its output is exactly
  // what reached the server. The input is left open so that quit, not end of input, ends the
  // session.
  Outcome r = run({"/bin/sed", "/\"id\":\"end\"/q"}, input + end + "\n", false);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string received, replies;
  size_t answered = 0;
  for (size_t at = 0; at < r.out.size();) {
    size_t nl = r.out.find('\n', at);
    std::string line = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    at += line.size();
    // Lines starting with an error object, or a batch of them, are the shim's own answers;
    // everything else is sed's echo, kept with its line feed.
    if (line.rfind("{\"error\":{\"code\":-32", 0) == 0 || line.rfind("[{\"error\":{\"code\":-32", 0) == 0) {
      ++answered;
    } else {
      received += line;
    }
  }
  EXPECT_EQ(received, forwarded + end + "\n");
  EXPECT_GE(answered, blocked);
}

// What a server that reads values across line feeds runs: each "ran" line it
// wrote, in order, as "<method> <tool> <id>"; the other lines in `other`.
std::vector<std::string> runs_of(const std::string& out, std::vector<std::string>* other = nullptr) {
  // Splits at line feeds, keeping a last line that has none. A line with "ran", "tool" and "id"
  // such as {"ran":"tools/call","tool":"danger","id":2} becomes `tools/call "danger" 2`, tool and
  // id kept as JSON text.
  std::vector<std::string> runs;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    auto value = parse_json(line);
    const Json* ran = value && value->is_object() ? value->find("ran") : nullptr;
    if (ran == nullptr) {
      if (other != nullptr) other->push_back(line);
      continue;
    }
    runs.push_back(ran->as_string() + " " + to_json(*value->find("tool")) + " " + to_json(*value->find("id")));
  }
  return runs;
}

TEST_F(ShimProgram, AStreamDecodingServerRunsOnlyWhatTheGateLetsThrough) {
  write(".quor/session_policy.toml", "global_block = [\"danger\"]\n");
  testing::StreamLines lines = testing::stream_lines();
  std::string held, passed;
  size_t unreadable = 0;
  for (const auto& l : lines.held) {
    held += l + "\n";
    unreadable += l.find_first_not_of(' ') != std::string::npos && l.find("\\u0000") == std::string::npos;
  }
  for (const auto& l : lines.passed) passed += l + "\n";

  // The server alone runs the joined calls.
  SpawnOptions o;
  o.argv = {"/usr/bin/python3", "-c", testing::kStreamServer};
  auto alone = spawn_process(o);
  ASSERT_TRUE(alone.ok());
  // Run with nothing in front, the server gets only the held lines, and closing its input lets it
  // finish. It runs four calls of danger, so the held lines are not harmless on their own.
  ASSERT_EQ(::write(alone->stdin_fd(), held.data(), held.size()), static_cast<ssize_t>(held.size()));
  alone->close_stdin();
  std::string alone_out;
  char buf[4096];
  for (ssize_t n; (n = ::read(alone->stdout_fd(), buf, sizeof buf)) > 0;) alone_out.append(buf, static_cast<size_t>(n));
  alone->wait();
  EXPECT_EQ(runs_of(alone_out), (std::vector<std::string>{"tools/call \"danger\" 2", "tools/call \"danger\" 3",
                                                          "tools/call \"danger\" 4", "tools/call \"danger\\u0000\" 5"}));

  // Behind the shim it runs only the lines every reader reads alike.
  Outcome r = run({"/usr/bin/python3", "-c", testing::kStreamServer}, held + passed);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replies;
  EXPECT_EQ(runs_of(r.out, &replies), (std::vector<std::string>{"tools/call \"echo\" 6", "tools/list null 7",
                                                                "tools/call \"echo\" 8", "tools/call \"echo\" 9"}));
  size_t parse_errors = 0;
  for (const auto& reply : replies)
    parse_errors += reply.rfind("{\"error\":{\"code\":-32700,\"message\":\"quor: unreadable line refused for 'files'\"}", 0) == 0;
  EXPECT_EQ(parse_errors, unreadable);
  // Besides the -32700 refusals there is exactly one other non-run line, which fits the
  // control-character refusal for id 5 checked next.
  EXPECT_EQ(replies.size(), unreadable + 1);
  EXPECT_NE(r.out.find("{\"error\":{\"code\":-32600,\"message\":\"quor: tool 'danger\\u0000' has a control character in "
                       "its name for 'files'\"},\"id\":5,\"jsonrpc\":\"2.0\"}\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"id\":2,\"jsonrpc\""), std::string::npos) << "the first half's id is read";
}

TEST_F(ShimProgram, QuorFolderAndAuditDatabaseAreTheUsersAlone) {
  Outcome r = run({"/bin/sh", "-c", "cat >/dev/null"}, "{\"method\":\"ping\"}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // After one run neither the folder nor the audit database has any group or other permission bits
  // (mode & 077 is 0).
  for (const std::string& p : {home_ + "/.quor", home_ + "/.quor/audit.db"}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
}

TEST_F(ShimProgram, ServerIdThatIsNotOnePathComponentHasNoManifest) {
  write(".quor/planted/manifest.toml", "tools = [\"only\"]\n");
  // "../planted" would turn .quor/mcp/../planted into .quor/planted, where a manifest allowing
  // only "only" sits. The call of "other" still reaches head unchanged, and no whitelist is
  // reported.
  set_env("QUOR_SERVER_ID", "../planted");
  const std::string call = "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"other\"}}\n";
  Outcome r = run({"/usr/bin/head", "-n", "1"}, call, false);
  EXPECT_EQ(r.out, call);
  EXPECT_EQ(r.err.find("whitelist active"), std::string::npos) << r.err;
}

TEST_F(ShimProgram, QuorDirThatIsAFileStillRelays) {
  // .quor is a plain file here, with no server id and no logging; both lines still reach the
  // server unchanged, and the file is left as it was.
  write(".quor", "not a directory");
  unset_env("QUOR_SERVER_ID");
  set_env("QUOR_LOG", "");
  const std::string call = "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n";
  Outcome r = run({"/usr/bin/head", "-n", "2"}, "{\"id\":0,\"method\":\"ping\"}\n" + call, false);
  EXPECT_EQ(r.out, "{\"id\":0,\"method\":\"ping\"}\n" + call);
  EXPECT_TRUE(fs::is_regular_file(home_ + "/.quor"));
}

TEST_F(ShimProgram, AResponseAfterABurstReachesASlowAgent) {
  // The answer comes while the shim waits for the agent to take the burst;
  // then the server waits for the next request.
  const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}";
  // Each notification is 1072 bytes with its line feed, 1000 of them zero padding from %01000d. 96
  // of them make 102,912 bytes, more than a default 64 KiB Linux pipe holds. After 0.2 s comes the
  // answer, then cat waits for more input.
  const std::string script =
      "read -r line; i=0; while [ $i -lt 96 ]; do printf '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
      "\"params\":{\"pad\":\"%01000d\"}}\\n' 0; i=$((i+1)); done; sleep 0.2; echo '" + answer + "'; exec cat";
  SpawnOptions o;
  o.argv = {QUOR_SHIM_PATH, "/bin/sh", "-c", script};
  o.env = env_;
  auto shim = spawn_process(o);
  ASSERT_TRUE(shim.ok());
  const std::string call = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n";
  ASSERT_EQ(::write(shim->stdin_fd(), call.data(), call.size()), static_cast<ssize_t>(call.size()));
  // Not reading for 500 ms leaves the shim blocked on a full output pipe when the server's answer
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string out;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find(answer) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{shim->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(shim->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // The output must be exactly the 96 notifications plus the answer line: nothing lost or
  // repeated.
  EXPECT_EQ(out.size(), 96 * 1072 + answer.size() + 1);
  EXPECT_EQ(out.substr(out.size() - answer.size() - 1), answer + "\n");
  // Closing the shim's input ends cat, and the shim exits 0.
  shim->close_stdin();
  EXPECT_EQ(shim->wait_for(20000), 0);
}

// Rows of the audit table, as "event_type details".
std::vector<std::string> audit_rows(const std::string& db_path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Opened read-only, so a missing database yields no rows. Rows come in id order as event_type, a
  // space, then details.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT event_type || ' ' || details FROM audit_chain ORDER BY id", -1, &st, nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// The agent writes a call and ends its input at once: the server gets the
// end of its own input, and its answer still reaches the agent and the trail.
TEST_F(ShimProgram, AnAnswerAfterTheEndOfTheAgentsInputIsRelayedAndAudited) {
  const std::string call = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n";
  const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"ends when its input ends", "read l; sleep 0.3; printf '%s' '" + answer + "'; cat >/dev/null"},
      {"ignores the end of its input", "read l; sleep 0.3; printf '%s' '" + answer + "'; exec sleep 5"},
  };
  for (const auto& c : cases) {
    // Clearing .quor before each case leaves exactly one audit row per case.
    std::filesystem::remove_all(home_ + "/.quor");
    auto t0 = std::chrono::steady_clock::now();
    Outcome r = run({"/bin/sh", "-c", c.script}, call);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, answer) << c.name;
    auto rows = audit_rows(home_ + "/.quor/audit.db");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].rfind("skill_exec {\"action\":\"mcp_request\"", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("\"tool\":\"echo\""), std::string::npos) << rows[0];
  }
}

// A daemon that records each line and answers "ok".
class FakeDaemon {
 public:
  // Takes one connection only. It splits what it reads into lines at line feeds and answers each
  // line with an ok message.
  explicit FakeDaemon(const std::string& path) {
    fd_ = open_cloexec_socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path instead of overflowing it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string buf;
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(c, chunk, sizeof chunk)) > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
          lines.push_back(buf.substr(0, nl));
          buf.erase(0, nl + 1);
          const char ok[] = "{\"type\":\"ok\",\"message\":\"ok\"}\n";
          if (::write(c, ok, sizeof ok - 1) < 0) break;
        }
      }
      ::close(c);
    });
  }
  // Shutting down and closing the listening socket ends an accept that is still waiting; the join
  // runs only if join() was not already called.
  ~FakeDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  // Returns once the shim closes its connection; only then is lines complete and read by the test
  // without a lock.
  void join() { thread_.join(); }
  std::vector<std::string> lines;

 private:
  int fd_;
  std::thread thread_;
};

TEST_F(ShimProgram, ReportsToTheDaemon) {
  FakeDaemon daemon(root_ + "/daemon.sock");
  set_env("QUOR_SESSION", "s1");
  write(".quor/mcp/files/manifest.toml", "tools = [\"read\"]\n");
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n"
      "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"rm\"}}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"read\"}}\n";
  // The server answers call 2 and then ends.
  Outcome r = run({"/bin/sh", "-c", "read a; read b; echo '{\"id\":2,\"result\":{}}'; exit 0"}, input, false);
  EXPECT_EQ(r.status, 0);
  daemon.join();
  // One register line, then one report per agent request in order: initialize allowed by audit, rm
  // blocked by manifest, read allowed with its latency.
  ASSERT_EQ(daemon.lines.size(), 4u);
  EXPECT_EQ(daemon.lines[0].rfind("{\"type\":\"register\",\"server_id\":\"files\",\"pid\":", 0), 0u) << daemon.lines[0];
  EXPECT_NE(daemon.lines[0].find("\"session\":\"s1\"}"), std::string::npos);
  EXPECT_NE(daemon.lines[1].find("\"method\":\"initialize\",\"tool_name\":null,\"gate\":\"audit\",\"verdict\":\"allowed\""),
            std::string::npos)
      << daemon.lines[1];
  EXPECT_NE(daemon.lines[2].find("\"tool_name\":\"rm\",\"gate\":\"manifest\",\"verdict\":\"blocked\""),
            std::string::npos)
      << daemon.lines[2];
  EXPECT_NE(daemon.lines[3].find("\"tool_name\":\"read\",\"gate\":\"audit\",\"verdict\":\"allowed\""),
            std::string::npos);
  EXPECT_NE(daemon.lines[3].find("\"latency_ms\":"), std::string::npos);
}

// A socket that another account took first hears nothing; the shim relays
// and audits as it does with no daemon, and says so once.
TEST_F(ShimProgram, ASocketOfAnotherAccountIsToldNothing) {
  if (!testing::ForeignListener::possible()) GTEST_SKIP() << "listening as another account takes the superuser";
  testing::ForeignListener listener;
  ASSERT_TRUE(listener.listening());
  set_env("QUOR_SOCKET", listener.path());
  const std::string call = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n";
  const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

  Outcome r = run({"/bin/sh", "-c", "read l; printf '%s' '" + answer + "'"}, call, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, answer);
  const std::string warning = "WARN quor_shim: daemon socket held by another account -- running in standalone mode socket=" +
                              listener.path() + " pid=";
  // Exactly one WARN line, this one, with the listener's uid 65534 in it.
  size_t warn = r.err.find("WARN");
  EXPECT_EQ(r.err.find(warning), warn) << r.err;
  EXPECT_EQ(r.err.rfind("WARN"), warn) << "one warning only\n" << r.err;
  EXPECT_NE(r.err.find(" uid=65534\n", warn), std::string::npos) << r.err;
  auto rows = audit_rows(home_ + "/.quor/audit.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("\"tool\":\"echo\""), std::string::npos) << rows[0];

  // The listener accepted one connection but got no bytes: the shim reached the socket, then sent
  // nothing to the other account.
  testing::ForeignListener::Heard heard = listener.finish();
  EXPECT_EQ(heard.connections, 1u) << "the shim must have reached the listener";
  EXPECT_EQ(heard.bytes, 0u);
}

}  // namespace
}  // namespace quor
