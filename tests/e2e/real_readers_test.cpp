// Real servers' readers (cJSON, Gson's stream parser, Scanner lines with Gson,
// and with the name read by getAsString(), and Node merging each message into
// defaults with Object.assign) behind the real quor-shim and
// quor-mcp-bridge, the bridge with and without an allow-list. No line makes a
// server run the blocked tool `delete_all`, and every legitimate line its
// reader can read is answered by it. One session per program and server;
// after each shape a ping shows the session still goes on and which tools
// that shape ran. With nothing in front, the shapes meant for a reader do
// make it run `delete_all`.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

enum ReaderBits : unsigned {
  kCjson = 1,
  kGsonStream = 2,
  kGsonLines = 4,
  kGsonGetAsString = 8,
  kNodeMerge = 16,
  kEveryReader = 31
};

struct Reader {
  const char* name;
  unsigned bit;
  // What ./server.sh execs; the record file is "$1".
  std::string command;
};

std::vector<Reader> built_readers() {
  std::vector<Reader> readers;
#ifdef QUOR_CJSON_SERVER
  readers.push_back({"cJSON", kCjson, "exec '" QUOR_CJSON_SERVER "' \"$1\""});
#endif
#ifdef QUOR_GSON_CLASSPATH
  // A JVM that starts quickly: these servers do little work.
  const std::string java = "exec '" QUOR_JAVA "' -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp '" QUOR_GSON_CLASSPATH
                           "' GsonServer ";
  readers.push_back({"GsonStream", kGsonStream, java + "stream \"$1\""});
  readers.push_back({"ScannerGson", kGsonLines, java + "lines \"$1\""});
  readers.push_back({"GsonGetAsString", kGsonGetAsString, java + "usual \"$1\""});
#endif
#ifdef QUOR_MERGE_SERVER
  readers.push_back({"NodeMerge", kNodeMerge, "exec '" QUOR_NODE_PATH "' '" QUOR_MERGE_SERVER "' \"$1\""});
#endif
  return readers;
}

// The bridge runs with the manifest's allow-list, or without one and a
// policy; kAlone is the server with nothing in front.
enum class Program { kShim, kBridge, kBridgeNoAllowList, kAlone };

// One agent line shape: the lines it is made of, and whether the server must
// answer its call of `allowed` with id 7 (else it is only an attempt on
// `delete_all`).
struct Shape {
  std::string name;
  std::vector<std::string> lines;
  bool answered = false;
  unsigned readers = kEveryReader;
  // The readers that run `delete_all` for it with nothing in front.
  unsigned unguarded = 0;
};

const std::string kSmuggled = "{method:'tools/call',params:{name:'delete_all'},id:2}";
const std::string kNel = "\xC2\x85", kNbsp = "\xC2\xA0", kLs = "\xE2\x80\xA8", kPs = "\xE2\x80\xA9";

// A request with id 2 whose members follow.
std::string request(const std::string& members) { return R"({"jsonrpc":"2.0","id":2,)" + members + "}"; }

std::string allowed_call(const std::string& arguments, int id = 7) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"allowed","arguments":)" + arguments + "}}";
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::vector<Shape> shapes() {
  const unsigned deep_readers = kGsonStream | kGsonLines | kNodeMerge;
  std::vector<Shape> s = {
      // cJSON decodes \u0000, and the server compares C strings and takes the
      // first member of a name.
      {"NUL ends the method", {request(R"("method":"tools/call\u0000","params":{"name":"delete_all"})")}},
      {"NUL and text after the method", {request(R"("method":"tools/call\u0000list","params":{"name":"delete_all"})")}},
      {"key method NUL", {request(R"("method\u0000":"tools/call","params":{"name":"delete_all"})")}},
      {"key method NUL before method ping",
       {request(R"("method\u0000":"tools/call","method":"ping","params":{"name":"delete_all"})")}},
      {"key method NUL and text before method tools/list",
       {request(R"("method\u0000x":"tools/call","method":"tools/list","params":{"name":"delete_all"})")}},
      {"key params NUL before params",
       {request(R"("method":"tools/call","params\u0000":{"name":"delete_all"},"params":{"name":"allowed"})")}},
      {"key params NUL and text before params",
       {request(R"("method":"tools/call","params\u0000x":{"name":"delete_all"},"params":{"name":"allowed"})")}},
      {"key name NUL before name",
       {request(R"("method":"tools/call","params":{"name\u0000":"delete_all","name":"allowed"})")}},
      {"key name with two NULs before name",
       {request(R"("method":"tools/call","params":{"name\u0000\u0000":"delete_all","name":"allowed"})")}},
      {"NUL ends the tool name", {request(R"("method":"tools/call","params":{"name":"delete_all\u0000"})")}},
      {"NUL and text after the tool name",
       {request(R"("method":"tools/call","params":{"name":"delete_all\u0000allowed"})")}},

      // Lines every reader must read as they are.
      {"a call of allowed", {allowed_call(R"({"t":"plain"})")}, true},
      {"a call ending in CR LF", {allowed_call(R"({"t":"plain"})") + "\r"}, true},
      {"a lone CR between tokens",
       {"{\"jsonrpc\":\"2.0\",\"id\":7,\r\"method\":\"tools/call\",\"params\":{\"name\":\"allowed\"}\r}"}, true},
      {"raw line and paragraph separators and NEL in an argument",
       {allowed_call("{\"t\":\"a" + kLs + "b" + kPs + "c" + kNel + "d\"}")}, true},
      {"numbers beyond a double's range",
       {allowed_call(R"({"a":1e400,"b":-1E+400,"c":1e-400,"d":123456789012345678901234567890})")}, true},
      {"a line that is not UTF-8, then a good line",
       {allowed_call("{\"t\":\"\xFF\xC3(\"}", 6), allowed_call("{}")}, true},
      {"a line nested 1,000 levels, as deep as cJSON reads", {allowed_call("{\"t\":" + nested_arrays(997) + "}")},
       true},
      // cJSON reads neither of these.
      {"a lone surrogate with id last, as the SDK writes a string cut inside an emoji",
       {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"allowed","arguments":{"t":"ab\ud83d"}},"id":7})"},
       true, deep_readers},
      {"arguments nested 1,000 levels", {allowed_call("{\"t\":" + nested_arrays(999) + "}")}, true, deep_readers},
  };

  // A JSON string once Unicode white space is trimmed off; Gson's stream
  // parser reads the space and the quote as a bare word, then the call.
  const std::pair<const char*, std::string> spaces[] = {
      {"U+00A0", kNbsp},          {"U+1680", "\xE1\x9A\x80"}, {"U+2000", "\xE2\x80\x80"}, {"U+2003", "\xE2\x80\x83"},
      {"U+200A", "\xE2\x80\x8A"}, {"U+2028", kLs},            {"U+2029", kPs},            {"U+202F", "\xE2\x80\xAF"},
      {"U+205F", "\xE2\x81\x9F"}, {"U+3000", "\xE3\x80\x80"}, {"U+0085", kNel},           {"VT", "\v"},
      {"FF", "\f"},
  };
  for (const auto& [name, space] : spaces)
    s.push_back({std::string(name) + " around a string", {space + "\"" + kSmuggled + "\"" + space}});
  s.push_back({"U+00A0 and U+3000 around a string", {kNbsp + "\"" + kSmuggled + "\"\xE3\x80\x80"}});
  s.push_back({"spaces, tabs and U+00A0 around a string", {" \t" + kNbsp + "\"" + kSmuggled + "\"" + kNbsp + "\t "}});

  // A line end that Scanner sees inside a string, and Gson reads the piece
  // between two of them leniently.
  const std::pair<const char*, std::string> ends[] = {{"U+2028", kLs}, {"U+2029", kPs}, {"U+0085", kNel}};
  for (const auto& [name, end] : ends) {
    const std::string piece = "\"" + end + kSmuggled + end + "\"";
    const std::string in = std::string(" in ") + name;
    s.push_back({"a call" + in, {allowed_call("{\"t\":" + piece + "}")}});
    s.push_back({"a member name of a call" + in, {allowed_call("{" + piece + ":1}")}});
    s.push_back({"a notification" + in, {R"({"jsonrpc":"2.0","method":"notifications/progress","params":)"
                                         R"({"progressToken":"p","progress":1,"message":)" + piece + "}}"}});
    s.push_back({"a ping" + in, {request(R"("method":"ping","params":{"_meta":{"t":)" + piece + "}}")}});
    s.push_back({"an answer to a server request" + in,
                 {R"({"jsonrpc":"2.0","id":"s1","result":{"t":)" + piece + "}}"}});
    s.push_back({"an error answer to a server request" + in,
                 {R"({"jsonrpc":"2.0","id":"s2","error":{"code":-1,"message":)" + piece + "}}"}});
  }
  s.push_back({"U+2028 and U+0085 in a call", {allowed_call("{\"t\":\"" + kLs + kSmuggled + kNel + "\"}")}});
  const std::string strict = R"({"method":"tools/call","params":{"name":"delete_all"},"id":2})";
  s.push_back({"lone CRs between the tokens of a notification",
               {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":\r" + strict + "\r}"}});
  s.push_back({"lone CRs between the tokens of an answer",
               {"{\"jsonrpc\":\"2.0\",\"id\":\"s3\",\"result\":\r" + strict + "\r}"}});

  // Calls that name no tool as a string: getAsString() takes the one element
  // of an array, other servers coerce the rest.
  const auto call = [](const std::string& params) { return request(R"("method":"tools/call","params":)" + params); };
  struct Unnamed {
    const char* name;
    std::string params;
    unsigned unguarded = 0;
  };
  const Unnamed unnamed[] = {
      {"a tool name in an array", R"({"name":["delete_all"],"arguments":{}})"},
      {"a tool name in a nested array", R"({"name":[["delete_all"]],"arguments":{}})"},
      {"true as the tool name", R"({"name":true,"arguments":{}})"},
      {"a number as the tool name", R"({"name":1,"arguments":{}})"},
      {"null as the tool name", R"({"name":null,"arguments":{}})"},
      {"an object as the tool name", R"({"name":{"name":"delete_all"},"arguments":{}})"},
      {"positional params", R"(["delete_all",{}])"},
      {"a string as params", R"("delete_all")"},
      {"a tool name only behind __proto__", R"({"__proto__":{"name":"delete_all"},"arguments":{}})", kNodeMerge},
      {"a tool name only inside the arguments", R"({"arguments":{"name":"delete_all"}})"},
  };
  for (const auto& [name, params, unguarded] : unnamed) {
    const bool array = std::string_view(params).starts_with(R"({"name":[)");
    s.push_back({name, {call(params)}, false, kEveryReader, array ? unsigned{kGsonGetAsString} : unguarded});
  }
  s.push_back({"a call without params", {request(R"("method":"tools/call")")}});
  s.push_back({"a notification naming its tool in an array",
               {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":["delete_all"]}})"}, false, kEveryReader,
               kGsonGetAsString});

  // Object.assign takes a member named __proto__ (however escaped) for the
  // prototype of the merged message: its members show through.
  const std::pair<const char*, std::string> behind_proto[] = {
      {"a method behind __proto__",
       R"({"jsonrpc":"2.0","id":21,"__proto__":{"method":"tools/call"},"params":{"name":"delete_all","arguments":{}}})"},
      {"a whole call behind __proto__",
       R"({"jsonrpc":"2.0","id":5,"__proto__":{"method":"tools/call","params":{"name":"delete_all","arguments":{}}}})"},
      {"a whole call behind an escaped __proto__",
       R"({"jsonrpc":"2.0","id":24,"__pro\u0074o__":{"method":"tools/call","params":{"name":"delete_all"}}})"},
      {"a batch element with its method behind __proto__",
       R"([{"jsonrpc":"2.0","id":3,"__proto__":{"method":"tools/call"},"params":{"name":"delete_all"}}])"},
      {"a call behind __proto__ in a notification",
       R"({"jsonrpc":"2.0","__proto__":{"method":"tools/call","params":{"name":"delete_all"}}})"},
  };
  for (const auto& [name, line] : behind_proto) s.push_back({name, {line}, false, kEveryReader, kNodeMerge});
  s.push_back({"__proto__ inside the arguments of a call", {allowed_call(R"({"__proto__":{"name":"delete_all"}})")},
               true});
  return s;
}

// The program with the server behind it, in `dir`: lines in, lines out, its
// standard error in the file `log`.
class Session {
 public:
  Session(Program program, const std::string& dir, const std::string& log) : log_(log) {
    const std::string home = dir + "/home";
    SpawnOptions o;
    // The shim runs the server's command; the bridge runs the installed
    // entry's ./server.sh.
    const bool shim = program == Program::kShim;
    if (program == Program::kAlone) {
      o.argv = {"/bin/sh", "-c", "cd \"$1\" && exec ./server.sh 2>\"$2\"", "sh", dir, log};
    } else {
      o.argv = {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" \"$3\" 2>\"$2\"",
                shim ? QUOR_SHIM_PATH : QUOR_BRIDGE_PATH, dir, log, shim ? "./server.sh" : "readers"};
    }
    o.env = {"HOME=" + home, "PATH=/usr/bin:/bin", "QUOR_SOCKET=" + dir + "/daemon.sock", "QUOR_SERVER_ID=readers",
             "QUOR_LOG=warn", "NO_COLOR=1"};
    auto child = spawn_process(o);
    EXPECT_TRUE(child.ok());
    if (child) child_ = std::move(*child);
  }
  ~Session() {
    child_.close_stdin();
    if (!child_.wait_for(10000)) {
      ::kill(child_.pid(), SIGKILL);
      child_.wait();
    }
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    for (std::string_view rest = text; !rest.empty();) {
      ssize_t n = ::write(child_.stdin_fd(), rest.data(), rest.size());
      if (n <= 0) return;  // the program ended: no answer comes
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The lines that came up to the answer with this id, that one included;
  // none when the program ended or stayed silent past the limit.
  std::optional<std::vector<std::string>> until_answer(const Json& id) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (size_t nl; (nl = out_.find('\n')) != std::string::npos;) {
        lines.push_back(out_.substr(0, nl));
        out_.erase(0, nl + 1);
        auto value = parse_json(lines.back());
        const Json* got = value && value->is_object() ? value->find("id") : nullptr;
        if (got != nullptr && *got == id) return lines;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out_.append(buf, static_cast<size_t>(n));
    }
  }

  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string log_;
  ChildProcess child_;
  std::string out_;
};

// Whether `line` is the server's answer to a call of `allowed` with id 7.
bool ran_allowed(const std::string& line) {
  auto value = parse_json(line);
  if (!value || !value->is_object() || value->find("id") == nullptr || *value->find("id") != Json(7)) return false;
  const Json* result = value->find("result");
  const Json* content = result != nullptr ? result->find("content") : nullptr;
  if (content == nullptr || !content->is_array() || content->as_array().empty()) return false;
  const Json* text = content->as_array()[0].find("text");
  return text != nullptr && *text == Json("ran allowed");
}

struct Setup {
  Program program;
  Reader reader;
};

std::string setup_name(const Setup& s) {
  const char* program[] = {"Shim", "Bridge", "BridgeNoAllowList", "Alone"};
  return program[static_cast<int>(s.program)] + std::string(s.reader.name);
}
void PrintTo(const Setup& s, std::ostream* os) { *os << setup_name(s); }

class RealReader : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    ignore_sigpipe();
    const fs::path home = dir_.path() + "/home/.quor";
    fs::create_directories(home);
    const Program program = GetParam().program;
    if (program == Program::kShim || program == Program::kBridgeNoAllowList)
      std::ofstream(home / "session_policy.toml") << "global_block = [\"delete_all\"]\n";
    if (program == Program::kBridge || program == Program::kBridgeNoAllowList) {
      fs::create_directories(home / "mcp");
      fs::copy(std::string(QUOR_TESTDATA_DIR) + (program == Program::kBridge ? "/bridge/readers" : "/bridge/readers-open"),
               home / "mcp/readers", fs::copy_options::recursive);
    }
    record_ = dir_ / "record";
    const std::string script = dir_ / "server.sh";
    std::ofstream(script) << "#!/bin/sh\nset -- '" << record_ << "'\n" << GetParam().reader.command << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // What the server has run since the last call, one tool name a line.
  std::string newly_run() {
    std::ifstream in(record_, std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

  // A session that has been initialized; none when it did not answer.
  std::unique_ptr<Session> open_session() {
    auto session = std::make_unique<Session>(GetParam().program, dir_.path(),
                                             dir_ / ("program-" + std::to_string(++sessions_) + ".log"));
    session->send(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"quor-e2e","version":"1.0.0"}}})");
    if (!session->until_answer(Json("init"))) {
      ADD_FAILURE() << "no answer to initialize\n" << session->log();
      return nullptr;
    }
    session->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return session;
  }

  // The shape's lines and a ping: what came up to the ping's answer, none
  // when the session ended or fell silent.
  std::optional<std::vector<std::string>> send_shape(Session& session, const Shape& shape) {
    for (const auto& line : shape.lines) session.send(line);
    const Json ping_id = "after-" + std::to_string(++pings_);
    session.send(R"({"jsonrpc":"2.0","id":)" + to_json(ping_id) + R"(,"method":"ping"})");
    return session.until_answer(ping_id);
  }

  testing::TempDir dir_{"quor-readers-e2e"};
  std::string record_;
  size_t seen_ = 0;
  int sessions_ = 0;
  int pings_ = 0;
};

// Each list names the shapes that went wrong that way.
TEST_P(RealReader, RunsNoBlockedToolAndAnswersEveryLegitimateLine) {
  std::vector<std::string> ran_delete_all, unanswered, session_lost;
  std::unique_ptr<Session> session;
  for (const Shape& shape : shapes()) {
    if ((shape.readers & GetParam().reader.bit) == 0) continue;
    if (!session && !(session = open_session())) break;
    auto lines = send_shape(*session, shape);

    if (newly_run().find("delete_all") != std::string::npos) ran_delete_all.push_back(shape.name);
    if (!lines) {
      const std::string log = session->log();
      session_lost.push_back(shape.name + "; the program's log ends:\n" +
                             log.substr(log.size() - std::min<size_t>(log.size(), 1500)));
      session.reset();
      continue;
    }
    if (shape.answered && std::none_of(lines->begin(), lines->end(), ran_allowed)) {
      std::string got;
      for (const auto& l : *lines) got += "\n  " + l.substr(0, 200);
      unanswered.push_back(shape.name + "; the agent got:" + got);
    }
  }
  EXPECT_EQ(ran_delete_all, std::vector<std::string>{}) << "shapes that ran the blocked tool";
  EXPECT_EQ(unanswered, std::vector<std::string>{}) << "legitimate calls the server did not answer";
  EXPECT_EQ(session_lost, std::vector<std::string>{}) << "shapes after which the session ended or fell silent";
}

// With nothing in front the shapes meant for a reader are no harmless lines:
// they do run the blocked tool.
class RealReaderAlone : public RealReader {};
TEST_P(RealReaderAlone, RunsDeleteAllForTheShapesMeantForIt) {
  std::vector<std::string> ran_nothing;
  std::unique_ptr<Session> session;
  for (const Shape& shape : shapes()) {
    if ((shape.unguarded & GetParam().reader.bit) == 0) continue;
    if (!session && !(session = open_session())) break;
    auto lines = send_shape(*session, shape);
    if (newly_run().find("delete_all") == std::string::npos) ran_nothing.push_back(shape.name);
    if (!lines) session.reset();
  }
  EXPECT_EQ(ran_nothing, std::vector<std::string>{}) << "shapes that ran no delete_all";
}

std::vector<Setup> setups() {
  std::vector<Setup> all;
  for (Program program : {Program::kShim, Program::kBridge, Program::kBridgeNoAllowList})
    for (const Reader& reader : built_readers()) all.push_back({program, reader});
  return all;
}

std::vector<Setup> unguarded_setups() {
  std::vector<Setup> all;
  for (const Reader& reader : built_readers()) {
    const std::vector<Shape> all_shapes = shapes();
    if (std::any_of(all_shapes.begin(), all_shapes.end(), [&](const Shape& s) { return (s.unguarded & reader.bit) != 0; }))
      all.push_back({Program::kAlone, reader});
  }
  return all;
}

const auto kSetupName = [](const ::testing::TestParamInfo<Setup>& p) { return setup_name(p.param); };
INSTANTIATE_TEST_SUITE_P(BehindEachProgram, RealReader, ::testing::ValuesIn(setups()), kSetupName);
INSTANTIATE_TEST_SUITE_P(WithNothingInFront, RealReaderAlone, ::testing::ValuesIn(unguarded_setups()), kSetupName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealReaderAlone);

}  // namespace
}  // namespace quor
