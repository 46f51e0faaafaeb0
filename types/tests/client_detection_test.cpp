/*
 * Tests finding which agent application sits above a given process. classify_client maps an
 * executable path and command line to a client name, and client_slug turns that name into a
 * lower-case identifier. parse_pid reads a process number from text, and query_process_field asks
 * `ps` for one column of one process. detect_client ties these together: it walks up through
 * parent processes, skipping wrapper programs, and returns the first client's slug joined to its
 * pid, along with its name and the pid. Most tests put a shell-script `ps` first on PATH,
 * answering from files, so each walk's answers and queries can be controlled and counted.
 */
#include "types/client_detection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "types/process_query.h"
#include "types/tests/policy_test_support.h"

namespace quor {
namespace {

using testing::ScopedEnv;
using testing::PolicyHome;
using testing::write_file;

TEST(ClassifyClient, ClientTable) {
  const struct {
    const char* comm;
    const char* command;
    const char* client;
  } cases[] = {
      {"/Applications/Claude.app/Contents/MacOS/Claude", "", "Claude Desktop"},
      {"/x/Claude Helper (Renderer)", "", "Claude Desktop"},
      {"/usr/local/bin/claude", "claude --resume", "Claude Code"},
      {"/usr/local/bin/CLAUDE", "", "Claude Code"},
      {"/usr/bin/python3", "python3 /home/u/.claude/hook.py --cursor", "Claude Code"},
      {"/usr/bin/python3", "python3 claude.app cursor", "Claude Desktop"},
      {"/usr/local/bin/node", "node /opt/claude-cli/cli.js", "Claude Code"},
      {"/opt/claude-tools/node", "node server.js", "Claude Code"},
      {"/usr/local/bin/node", "node server.js", "node"},
      {"/usr/bin/nodejs", "nodejs claude", "nodejs"},
      {"/Applications/Cursor.app/Contents/MacOS/Cursor", "", "Cursor"},
      {"/Applications/Windsurf.app/Contents/MacOS/Electron", "", "Windsurf"},
      {"/Applications/Visual Studio Code.app/Contents/MacOS/Electron", "", "VS Code"},
      {"/x/Code Helper (Plugin)", "", "VS Code"},
      {"/Applications/Zed.app/Contents/MacOS/zed", "", "Zed"},
      {"/usr/bin/python3", "python3 optimized.py", "Zed"},
      {"/usr/local/bin/goose", "goose session", "Goose"},
      {"/opt/Tools/MyAgent", "", "MyAgent"},
      {"MyAgent", "", "MyAgent"},
      {"/opt/x/", "", ""},
      {"", "", ""},
      // The dotted capital I lower-cases to two code points, so no "windsurf".
      {"/opt/W\xC4\xB0NDSURF", "", "W\xC4\xB0NDSURF"},
  };
  // The cases show case-insensitive substring matching, with claude patterns taking precedence
  // over cursor. For example, "optimized.py" contains "zed". The command line counts for python3
  // and node but not for nodejs. An unrecognised executable yields its own base name, which is
  // empty for a trailing slash.
  for (const auto& c : cases)
    EXPECT_EQ(classify_client(c.comm, c.command), c.client) << c.comm << " | " << c.command;
}

TEST(ClientDetection, WrapperNames) {
  // Names are accepted when they begin with "quor-shim" or "quor-mcp-bridge", whatever follows.
  for (const char* name : {"quor-shim", "quor-shim-dev", "quor-mcp-bridge", "quor-mcp-bridge2"})
    EXPECT_TRUE(is_wrapper_name(name)) << name;
  // Matching is case-sensitive and anchored at the start, and shorter prefixes are rejected.
  for (const char* name : {"my-quor-shim", "Quor-shim", "quor-mcp-bridg", "quor-shi", "quor-mcp", ""})
    EXPECT_FALSE(is_wrapper_name(name)) << name;
}

TEST(ClientDetection, Slugs) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Claude Desktop", "claude-desktop"},
      {"Claude Code", "claude-code"},
      {"Cursor", "cursor"},
      {"Windsurf", "windsurf"},
      {"VS Code", "vs-code"},
      {"Zed", "zed"},
      {"Goose", "goose"},
      {"MyAgent", "myagent"},
      {"My App (1)", "my-app--1"},
      {"", ""},
      {"---", ""},
      {"\xC4\xB0stanbul", "i-stanbul"},    // one letter, two lower-case code points
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // KELVIN SIGN lower-cases to ASCII k
      {"\xC3\x9C" "ber", "ber"},           // one non-ASCII letter, one "-", trimmed
      {"a\xF0\x9F\x98\x80" "b", "a-b"},    // four bytes, still one "-"
  };
  // Letters and digits are lower-cased, every other code point becomes one "-", and leading and
  // trailing dashes are trimmed. So "My App (1)" gives "my-app--1", with the dash from ")"
  // dropped.
  for (const auto& c : cases) EXPECT_EQ(client_slug(c.name), c.slug) << c.name;
}

TEST(ClientDetection, PidAnswers) {
  const struct {
    const char* text;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"42", 42},     {"+42", 42},          {"007", 7},          {"0", 0},
      {"4294967295", 4294967295u},          {"4294967296", {}},  {"99999999999999999999", {}},
      {"-42", {}},    {"+", {}},            {"", {}},            {"4 2", {}},
      {"42a", {}},    {"\xD9\xA4\xD9\xA2", {}},
  };
  // Only ASCII digits with an optional leading plus are accepted, and leading zeros are allowed.
  // Values above 4294967295, the uint32_t maximum, are rejected rather than wrapped.
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
}

// An empty optional means the fake `ps` has no file for that column, so a query for it gets no
// answer.
struct Proc {
  uint32_t pid;
  std::optional<std::string> ppid, comm, command;
};

// A `ps` first on PATH that answers from files table/<pid>.<column> and logs
// its arguments.
class FakePs : public ::testing::Test {
 protected:
  // The script appends its arguments to the calls log. When a "chatty" marker file exists, it also
  // floods standard error with 1 MiB of 'x'. It then prints table/<pid>.<column>: $4 is the pid,
  // and ${2%=} strips the trailing "=" from an argument such as "comm=". Without such a file it
  // prints nothing.
  FakePs() {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(table_);
    write_file(bin_ + "/ps",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$*\" >> '" + home_.path() + "/calls'\n"
               "if [ -f '" + home_.path() + "/chatty' ]; then\n"
               "  head -c 1048576 /dev/zero | tr '\\0' x >&2\n"
               "fi\n"
               "f='" + table_ + "/'\"$4\".\"${2%=}\"\n"
               "if [ -f \"$f\" ]; then exec cat \"$f\"; fi\n");
    ::chmod((bin_ + "/ps").c_str(), 0755);
  }

  void answer(uint32_t pid, const std::string& column, const std::string& text) {
    write_file(table_ + "/" + std::to_string(pid) + "." + column, text);
  }

  std::vector<std::string> calls() const {
    std::ifstream in(home_.path() + "/calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Only these processes exist, with the columns they have.
  void serve(const std::vector<Proc>& procs) {
    // Clearing first also drops the call log, so calls() afterwards shows only the next walk.
    clear();
    for (const Proc& p : procs) {
      if (p.ppid) answer(p.pid, "ppid", *p.ppid);
      if (p.comm) answer(p.pid, "comm", *p.comm);
      if (p.command) answer(p.pid, "command", *p.command);
    }
  }

  void clear() {
    std::filesystem::remove_all(table_);
    std::filesystem::create_directories(table_);
    std::filesystem::remove(home_.path() + "/calls");
  }

  PolicyHome home_;
  std::string bin_ = home_.path() + "/bin";
  std::string table_ = home_.path() + "/table";
  // The fake's directory comes first on PATH, so a `ps` looked up by name finds the script before
  // the system's.
  ScopedEnv path_{"PATH", bin_ + ":/usr/bin:/bin"};
};

TEST_F(FakePs, QueryRunsPsWithFourArguments) {
  answer(42, "comm", " \t/usr/bin/x \n");
  // Surrounding spaces, tabs and newlines are trimmed from the answer.
  EXPECT_EQ(query_process_field(42, "comm"), "/usr/bin/x");
  // The four arguments are "-o", "comm=", "-p" and "42". The empty heading after "=" keeps `ps`
  // from printing a header line.
  EXPECT_EQ(calls(), std::vector<std::string>{"-o comm= -p 42"});
}

TEST_F(FakePs, QueryAnswers) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  } cases[] = {
      {"no such process", std::nullopt, std::nullopt},
      {"blank answer", " \n", std::nullopt},
      {"Unicode white space trimmed", "\xC2\xA0/x\xE2\x80\x83\n", "/x"},
      {"invalid bytes replaced", "/opt/\xFFx\n", "/opt/\xEF\xBF\xBDx"},
  };
  // A missing or blank answer counts as no answer. Unicode white space around the text is trimmed
  // as well, and bytes that are not valid UTF-8 are replaced.
  for (const auto& c : cases) {
    clear();
    if (c.stored) answer(7, "command", *c.stored);
    EXPECT_EQ(query_process_field(7, "command"), c.expected) << c.name;
  }
}

TEST_F(FakePs, ChattyPsCannotStallTheQuery) {
  write_file(home_.path() + "/chatty", "");
  std::string long_command(300000, 'a');
  answer(9, "command", long_command + "\n");
  // The fake writes 1 MiB to standard error before a 300,000-byte answer. The query must still
  // return the whole answer, so a full error stream must not block it.
  EXPECT_EQ(query_process_field(9, "command"), long_command);
}

TEST_F(FakePs, MissingPs) {
  std::string empty = home_.path() + "/empty";
  std::filesystem::create_directories(empty);
  ScopedEnv path("PATH", empty);
  // With no `ps` on PATH every query fails. Detection then falls back to an empty name and the
  // slug "-1000" for the starting pid itself.
  EXPECT_EQ(query_process_field(1, "ppid"), std::nullopt);
  ClientIdentity id = detect_client(1000);
  EXPECT_EQ(id, (ClientIdentity{"-1000", "", 1000}));
}

// `count` wrappers from pid 600 on, each the child of the next; the last one's
// parent is `top`.
std::vector<Proc> wrapper_chain(int count, uint32_t top) {
  // Process 1000 always has parent 600, the first wrapper, and the wrappers alternate between
  // bridge and shim paths. With a count of 3 and top 600, the chain forms the cycle 600, 601, 602,
  // back to 600.
  std::vector<Proc> procs = {{1000, "600", "/usr/bin/mcp-server", std::nullopt}};
  for (int i = 0; i < count; ++i) {
    uint32_t pid = 600 + static_cast<uint32_t>(i);
    procs.push_back({pid, std::to_string(i + 1 == count ? top : pid + 1),
                     i % 2 ? "/usr/local/bin/quor-shim" : "/Users/u/.quor/bin/quor-mcp-bridge",
                     std::nullopt});
  }
  return procs;
}

std::vector<Proc> plus(std::vector<Proc> procs, Proc more) {
  procs.push_back(std::move(more));
  return procs;
}

TEST_F(FakePs, DetectClient) {
  const Proc own_to_500 = {1000, "500", "/usr/bin/mcp-server", std::nullopt};
  const Proc own_to_600 = {1000, "600", "/usr/bin/mcp-server", std::nullopt};
  const struct {
    const char* name;
    std::vector<Proc> procs;
    ClientIdentity expected;
  } cases[] = {
      {"agent is the parent",
       {own_to_500,
        {500, "1", "/Applications/Cursor.app/Contents/MacOS/Cursor", "Cursor --type=renderer"}},
       {"cursor-500", "Cursor", 500}},
      {"bridge under shim under the agent",
       {own_to_600,
        {600, "601", "/Users/u/.quor/bin/quor-mcp-bridge", "quor-mcp-bridge fs"},
        {601, "700", "/usr/local/bin/quor-shim", "quor-shim quor-mcp-bridge fs"},
        {700, "1", "/Users/u/.local/bin/claude", "claude --resume"}},
       {"claude-code-700", "Claude Code", 700}},
      {"wrapper with an unusable parent",
       {own_to_600, {600, "-42", "/usr/local/bin/quor-shim", "x"}},
       {"quor-shim-600", "quor-shim", 600}},
      {"wrapper that is its own parent",
       {own_to_600, {600, "600", "/usr/local/bin/quor-shim", "x"}},
       {"quor-shim-600", "quor-shim", 600}},
      {"wrapper under process 1",
       {own_to_600, {600, "1", "/usr/local/bin/quor-shim-dev", "x"}},
       {"quor-shim-dev-600", "quor-shim-dev", 600}},
      {"wrapper with no parent answer",
       {own_to_600, {600, std::nullopt, "/usr/local/bin/quor-shim", "x"}},
       {"quor-shim-600", "quor-shim", 600}},
      {"wrapper kept where it is names a client by its path",
       {own_to_600, {600, "0", "/Applications/Cursor.app/quor-shim", "x"}},
       {"cursor-600", "Cursor", 600}},
      {"own parent unknown: the process itself",
       {{1000, std::nullopt, "/usr/local/bin/goose", "goose mcp"}},
       {"goose-1000", "Goose", 1000}},
      {"own parent out of range", {{1000, "4294967296", "/opt/Tools/MyAgent", ""}},
       {"myagent-1000", "MyAgent", 1000}},
      {"parent answer with blanks and a plus",
       {{1000, "  +500 \n", "/usr/bin/mcp-server", std::nullopt},
        {500, "1", "/opt/Tools/My App (1)", "x"}},
       {"my-app--1-500", "My App (1)", 500}},
      {"parent gone between queries", {own_to_500}, {"-500", "", 500}},
      {"fifteen wrappers, then the agent",
       plus(wrapper_chain(15, 900), {900, "1", "/Applications/Zed.app/Contents/MacOS/zed", ""}),
       {"zed-900", "Zed", 900}},
      {"sixteen wrappers in a row",
       plus(wrapper_chain(16, 900), {900, "1", "/Applications/Zed.app/Contents/MacOS/zed", ""}),
       {"-600", "", 600}},
      {"a cycle of wrappers", wrapper_chain(3, 600), {"-600", "", 600}},
  };
  // A wrapper ends the walk when its parent is missing, unparsable, itself, 0 or 1; that wrapper
  // is then classified by its own path. A parent that gives no answer yields an empty name with
  // slug "-pid". Fifteen wrappers are skipped, but a sixteenth or a cycle makes the walk give up
  // with an empty client at the first wrapper, 600.
  for (const auto& c : cases) {
    serve(c.procs);
    EXPECT_EQ(detect_client(1000), c.expected) << c.name;
  }
}

TEST_F(FakePs, QueriesPerWalk) {
  const struct {
    const char* name;
    std::vector<Proc> procs;
    std::vector<std::string> calls;
  } cases[] = {
      {"agent is the parent",
       {{1000, "500", "/x/server", std::nullopt}, {500, "1", "/usr/local/bin/claude", "claude"}},
       {"-o ppid= -p 1000", "-o comm= -p 500", "-o command= -p 500"}},
      {"wrapper at the end: its command line is not asked for",
       {{1000, "600", "/x/server", std::nullopt}, {600, "1", "/bin/quor-shim", "quor-shim x"}},
       {"-o ppid= -p 1000", "-o comm= -p 600", "-o ppid= -p 600"}},
  };
  for (const auto& c : cases) {
    serve(c.procs);
    (void)detect_client(1000);
    // A client costs a comm query and a command query. A wrapper costs comm then ppid, and its
    // command line is never asked for.
    EXPECT_EQ(calls(), c.calls) << c.name;
  }
  serve(wrapper_chain(16, 900));
  (void)detect_client(1000);
  // 33 is one ppid query for process 1000, plus comm and ppid for each of the 16 wrappers. The
  // walk stops there without querying process 900.
  EXPECT_EQ(calls().size(), 33u) << "the longest walk";
}

TEST(ClientDetectionSystem, RealPsNamesOurParent) {
  // The system's own `ps`, as the programs use it.
  EXPECT_EQ(query_process_field(static_cast<uint32_t>(::getpid()), "ppid"),
            std::to_string(::getppid()));
}

}  // namespace
}  // namespace quor
