// Runs the real quor-mcp-bridge over a temporary home and registry.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/tests/bridge_process.h"
#include "gate/tests/smuggling_lines.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::BridgeHome;
using testing::BridgeProcess;
using testing::install;
using testing::kFixtures;
using testing::slurp;

// Outcome of one bridge run: exit status, stdout lines up to the first 3 s silence, and the whole
// stderr log.
struct BridgeRun {
  int status;
  std::string out, err;
};

BridgeRun run_bridge(const BridgeHome& home, std::vector<std::string> args) {
  BridgeProcess p(home, std::move(args));
  std::string out;
  // Reading stops at a 3000 ms silence or an empty line, since next_line returns "" for both.
  for (std::string line; !(line = p.next_line(3000)).empty();) out += line + "\n";
  // stdin is closed only after reading, so a bridge that started keeps waiting on its input until
  // then.
  int status = p.close_and_wait();
  return BridgeRun{status, out, p.log()};
}


TEST(BridgeProgram, CommandLineAndStartUpReports) {
  struct Case {
    std::string name;
    std::function<void(const BridgeHome&)> setup;
    std::vector<std::string> args;
    int status;
    std::string stdout_text;
    std::function<std::string(const BridgeHome&)> stderr_text;  // exact, when set
    // Compared as a prefix when stderr_text is unset.
    std::string stderr_start;
  };
  // Status 2 is a command-line error; status 1 is a start-up failure reported as "Error:" with its
  // causes. A single cause is indented, and two causes are numbered 0 and 1.
  const Case cases[] = {
      {"no argument", nullptr, {}, 2, "", nullptr, "error: the following required arguments were not provided:"},
      {"version", nullptr, {"--version"}, 0, "quor-mcp-bridge 1.10.21\n", nullptr, ""},
      {"empty registry", nullptr, {"probe"}, 1, "",
       [](const BridgeHome& h) {
         // The message names the registry folder of this run's temporary home, so the exact text
         // is built per run.
         return "Error: MCP server 'probe' not found in " + h.quor("mcp") +
                ". Run `quor mcp list` to see installed servers.\n";
       },
       ""},
      {"id that is a path", [](const BridgeHome& h) { install(h, "probe"); }, {"../mcp/probe"}, 1, "", nullptr,
       "Error: MCP server '../mcp/probe' not found in "},
      {"directory name is not the id", [](const BridgeHome& h) { install(h, "probe", "other-name"); },
       {"other-name"}, 1, "", nullptr, "Error: MCP server 'other-name' not found in "},
      {"tampered manifest",
       [](const BridgeHome& h) {
         // One appended space changes the manifest's bytes, which is enough to break its
         // signature.
         install(h, "probe");
         std::ofstream(h.quor("mcp/probe/manifest.toml"), std::ios::app) << " ";
       },
       {"probe"}, 1, "", nullptr,
       "Error: failed to spawn MCP bridge\n\nCaused by:\n    signature verification failed: "},
      {"missing program", [](const BridgeHome& h) { install(h, "missing-command"); }, {"missing-command"}, 1, "",
       [](const BridgeHome&) {
         return std::string(
             "Error: failed to spawn MCP bridge\n\nCaused by:\n"
             "    0: failed to spawn MCP server: No such file or directory (os error 2)\n"
             "    1: No such file or directory (os error 2)\n");
       },
       ""},
      {"run directory is a file",
       [](const BridgeHome& h) {
         install(h, "probe");
         // A file named run sits where the run directory must go, so writing the PID file fails.
         std::ofstream(h.quor("run")) << "x";
       },
       {"probe"}, 1, "", nullptr, "Error: failed to write PID file\n\nCaused by:\n    "},
  };
  for (const auto& c : cases) {
    BridgeHome home;
    if (c.setup) c.setup(home);
    BridgeRun r = run_bridge(home, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.stdout_text) << c.name;
    // The report is the last thing on stderr; log lines of the scan may precede it.
    std::string prefix = c.stderr_text ? "Error:" : c.stderr_start.substr(0, 6);
    size_t at = r.err.find(prefix);
    // If the prefix is absent, the whole stderr is compared, so the failure shows everything that
    // was logged.
    std::string report = at == std::string::npos ? r.err : r.err.substr(at);
    if (c.stderr_text) {
      EXPECT_EQ(report, c.stderr_text(home)) << c.name;
    } else {
      EXPECT_EQ(report.substr(0, c.stderr_start.size()), c.stderr_start) << c.name << "\n" << r.err;
    }
    // A failed start leaves no PID file behind.
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(home.quor("run/probe.pid"))) << c.name;
    }
  }
}

TEST(BridgeProgram, NotFoundTouchesNothing) {
  BridgeHome home;
  BridgeRun r = run_bridge(home, {"nothing"});
  EXPECT_EQ(r.status, 1);
  // An unknown id fails before the audit database or the run directory is created.
  EXPECT_FALSE(fs::exists(home.quor("audit.db")));
  EXPECT_FALSE(fs::exists(home.quor("run")));
}

TEST(BridgeProgram, ServerGetsExactlyTheManifestsEnvironment) {
  BridgeHome home;
  install(home, "probe");
  BridgeProcess p(home, {"probe"});
  std::vector<std::string> env;
  std::string sig_blk, fds;
  // The probe prints its environment, then SigBlk and SigIgn lines, then an fds: line. Lines
  // containing '=' count as environment only until SigBlk is seen.
  for (std::string line; !(line = p.next_line()).empty();) {
    if (line.rfind("SigBlk:", 0) == 0) sig_blk = line;
    if (line.rfind("SigIgn:", 0) == 0) {
      // Bit 13 is SIGPIPE (numbered from 1): at its default action.
      unsigned long long ignored = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
      EXPECT_EQ(ignored & (1ull << 12), 0u) << line;
    } else if (line.rfind("fds:", 0) == 0) {
      fds = line;
      break;
    } else if (line.find('=') != std::string::npos && sig_blk.empty()) {
      env.push_back(line);
    }
  }
  // The shell adds PWD itself; nothing of the bridge's own environment leaks.
  std::vector<std::string> expected = {"PATH=/usr/bin:/bin", "QUOR_PROBE=two words"};
  std::vector<std::string> seen;
  for (const auto& e : env)
    if (e.rfind("PWD=", 0) != 0) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  // A mask of zeros means the server starts with no signal blocked.
  EXPECT_EQ(sig_blk, "SigBlk:\t0000000000000000");
  EXPECT_EQ(fds, "fds: 0 1 2 3");  // 3 is the shell's own listing of the folder
  // The PID file holds the bridge's pid while it runs and is gone after a clean end.
  EXPECT_EQ(slurp(home.quor("run/probe.pid")), std::to_string(p.pid()));
  EXPECT_EQ(p.close_and_wait(), 0);
  EXPECT_FALSE(fs::exists(home.quor("run/probe.pid")));
  auto rows = testing::audit_rows(home);
  ASSERT_GE(rows.size(), 1u);
  // The first audit row is the spawn. Its capability texts follow capability_audit_text, so an
  // FsRead with no values shows as "fs:read()".
  EXPECT_EQ(rows[0],
            "lifecycle|info|{\"action\":\"mcp_spawn\",\"capabilities\":[\"net:local\",\"net:a.example,b.example\","
            "\"fs:read()\"],\"command\":\"sh\",\"mcp_id\":\"probe\",\"spiffe_id\":\"spiffe://registry.quor.invalid/"
            "mcp/quor-tests/probe\",\"visibility\":\"public\"}");
  EXPECT_NE(p.log().find("MCP server process terminated mcp=probe"), std::string::npos);
}

// Drains the probe's start-up report.
void skip_probe_report(BridgeProcess& p) {
  // Returns at the fds: line, the last of the probe's report, or after a 10 s silence.
  for (std::string line; !(line = p.next_line()).empty();)
    if (line.rfind("fds:", 0) == 0) return;
}

// A call to add. The probe manifest does not list this tool, while the probe-more-tools fixture
// does.
const std::string kCallAdd = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"add"}})";
// The bridge answers a refused call itself, with the request's id and code -32600.
const std::string kAddBlocked =
    R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"quor: tool 'add' not in manifest for 'probe'"}})";

TEST(BridgeProgram, ReloadOnSighup) {
  struct Case {
    std::string name;
    std::function<void(const BridgeHome&)> change;
    std::string log_text;
    bool add_allowed;
  };
  // Only a manifest signed by the same key, at a security level no lower than at start, is taken.
  // Every other change keeps the old tool list and leaves add refused.
  const Case cases[] = {
      {"same key, one more tool", [](const BridgeHome& h) { install(h, "probe-more-tools", "probe"); },
       "manifest reloaded successfully mcp=probe old_tools=1 new_tools=2", true},
      {"edited without signing",
       [](const BridgeHome& h) {
         std::string m = slurp(kFixtures + "/probe-more-tools/manifest.toml");
         std::ofstream(h.quor("mcp/probe/manifest.toml"), std::ios::binary | std::ios::trunc) << m;
       },
       "manifest reload failed: signature verification failed mcp=probe error=", false},
      {"signed by another key", [](const BridgeHome& h) { install(h, "probe-swapped-key", "probe"); },
       "manifest reload failed: signature verification failed mcp=probe error=", false},
      {"lower level", [](const BridgeHome& h) { install(h, "probe-classical-downgrade", "probe"); },
       "manifest reload failed: signature verification failed mcp=probe "
       "error=security level is lower than the level verified at start",
       false},
      {"folder removed", [](const BridgeHome& h) { fs::remove_all(h.quor("mcp/probe")); },
       "manifest reload failed: could not read from disk mcp=probe error=", false},
  };
  for (const auto& c : cases) {
    BridgeHome home;
    install(home, "probe");
    BridgeProcess p(home, {"probe"});
    skip_probe_report(p);
    p.send(kCallAdd);
    // The call is refused before the reload, so a later pass can only come from the change.
    EXPECT_EQ(p.next_line(), kAddBlocked) << c.name;
    c.change(home);
    p.signal(SIGHUP);
    // The signal is handled asynchronously, so the test waits for the log line before sending
    // again.
    EXPECT_TRUE(p.log_has(c.log_text)) << c.name << "\n" << p.log();
    p.send(kCallAdd);
    // An allowed call reaches the server, which echoes it back.
    EXPECT_EQ(p.next_line(), c.add_allowed ? kCallAdd : kAddBlocked) << c.name;
    EXPECT_EQ(p.close_and_wait(), 0) << c.name;
    auto rows = testing::audit_rows(home);
    bool reload_row = false;
    for (const auto& r : rows) reload_row |= r.find("mcp_manifest_reload") != std::string::npos;
    // A reload row is audited exactly in the cases where the reload succeeded.
    EXPECT_EQ(reload_row, c.add_allowed) << c.name;
  }
}

// The probe echoes what it receives: only the lines every reader reads alike
// reach it; each blocked one is answered instead.
TEST(BridgeProgram, NoServerReaderSeesABlockedCall) {
  BridgeHome home;
  install(home, "probe");
  // The policy blocks the tool danger, so lines calling it must be refused even when they parse.
  home.write("session_policy.toml", "global_block = [\"danger\"]\n");
  BridgeProcess p(home, {"probe"});
  skip_probe_report(p);
  const std::string marker = R"({"jsonrpc":"2.0","id":"marker","method":"ping"})";
  for (const auto& c : testing::smuggling_lines()) {
    p.send(c.line);
    // The marker ping after each line bounds that line's results: everything read before the
    // marker's echo belongs to this case.
    p.send(marker);
    std::vector<std::string> echoed;
    size_t answered = 0;
    for (std::string line; (line = p.next_line()) != marker;) {
      ASSERT_FALSE(line.empty()) << c.name;
      // Bridge refusals are JSON-RPC errors whose code starts with -32; any other line is the
      // probe's echo.
      if (line.find("\"error\":{\"code\":-32") != std::string::npos) {
        ++answered;
      } else {
        echoed.push_back(line);
      }
    }
    if (c.blocked_by_bridge) {
      EXPECT_TRUE(echoed.empty()) << c.name;
      EXPECT_GE(answered, 1u) << c.name;
    } else {
      // A passed line must reach the probe exactly as forwarded() gives it, and nothing may be
      // answered by the bridge.
      EXPECT_EQ(echoed, std::vector<std::string>{c.forwarded()}) << c.name;
      EXPECT_EQ(answered, 0u) << c.name;
    }
  }
  EXPECT_EQ(p.close_and_wait(), 0);
  // Whatever was held back was said in the log and written down.
  EXPECT_NE(p.log().find("WARN quor_mcp_bridge::proxy: agent line refused: not one JSON value mcp=probe error="),
            std::string::npos)
      << p.log();
  EXPECT_NE(p.log().find("WARN quor_mcp_bridge::proxy: tool call BLOCKED by manifest whitelist mcp=probe tool=danger"),
            std::string::npos);
  // At least one refusal must have reached the audit table.
  size_t refused = 0;
  for (const auto& row : testing::audit_rows(home)) refused += row.find("mcp_request_refused") != std::string::npos;
  EXPECT_GT(refused, 0u);
}

TEST(BridgeProgram, ReloadOfAServerInAFolderNamedOtherwise) {
  BridgeHome home;
  // The folder's name is not the id; the bridge must still reload from the folder where it found
  // probe at start.
  install(home, "probe", "folder-of-probe");
  BridgeProcess p(home, {"probe"});
  skip_probe_report(p);
  install(home, "probe-more-tools", "folder-of-probe");
  p.signal(SIGHUP);
  EXPECT_TRUE(p.log_has("manifest reloaded successfully mcp=probe old_tools=1 new_tools=2")) << p.log();
  p.send(kCallAdd);
  EXPECT_EQ(p.next_line(), kCallAdd);
  EXPECT_EQ(p.close_and_wait(), 0);
}

TEST(BridgeProgram, QuorFolderAndAuditDatabaseAreTheUsersAlone) {
  BridgeHome home;
  // The registry elsewhere, so that the bridge makes ~/.quor itself.
  std::string registry = home.path() + "/registry";
  fs::create_directories(registry);
  fs::copy(kFixtures + "/probe", registry + "/probe", fs::copy_options::recursive);
  // Removing ~/.quor makes the bridge create the folder itself, so its mode is the bridge's own
  // choice.
  fs::remove_all(home.quor(""));
  BridgeProcess p(home, {"--mcp-dir", registry, "probe"});
  skip_probe_report(p);
  EXPECT_EQ(p.close_and_wait(), 0);
  for (const std::string& path : {home.quor(""), home.quor("audit.db")}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // No group or other permission bit may be set on the folder or on the database.
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
}

TEST(BridgeProgram, SignalBurstDoesNotEndTheBridge) {
  BridgeHome home;
  install(home, "probe");
  BridgeProcess p(home, {"probe"});
  skip_probe_report(p);
  // Fifty quick signals must not end the bridge. The manifest is unchanged, so the reload succeeds
  // and add stays refused.
  for (int i = 0; i < 50; ++i) p.signal(SIGHUP);
  EXPECT_TRUE(p.log_has("manifest reloaded successfully"));
  p.send(kCallAdd);
  EXPECT_EQ(p.next_line(), kAddBlocked);
  EXPECT_EQ(p.close_and_wait(), 0);
}

}  // namespace
}  // namespace quor
