/*
 * Drives an end-to-end test of the GUI program by building a scratch app directory, giving a fake
 * gateway canned answers (the dashboard page plus a numbered step script), and spawning the
 * program with test environment variables and its output appended to a log file. Tests then watch
 * the program through reports parsed from the gateway's recorded events, through that log file,
 * and through an accessibility probe script run with python3. Nearly every wait helper polls with
 * eventually until a predicate holds or the limit passes. The answers must be rewritten whenever
 * script_ or scriptId_ change, which runSteps does before waiting for the matching "done" report.
 */
#include "gui/e2e/gui_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/testing/run_program.h"
#include "base/unique_fd.h"

extern char** environ;

namespace quor::testing {

namespace {

const std::string kE2eDir = std::string(QUOR_SOURCE_DIR) + "/gui/e2e";
const std::string kProgram = std::string(QUOR_BINARY_DIR) + "/gui/quor-gui-testing";
const char* kAppName = "quor-gui-testing";

// Copies the current environment but drops any entry whose name, the text up to and including '=',
// matches an entry in extra, then appends extra so its values win; for example PATH=/a in environ
// and PATH=/b in extra leaves only PATH=/b, at the end.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const std::string& x : extra)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

// The directories are created first because std::ofstream does not create missing parent
// directories for index.html.
GuiSession::GuiSession() {
  ::mkdir((app_ / "share").c_str(), 0755);
  ::mkdir((app_ / "share/www").c_str(), 0755);
  std::ofstream(app_ / "share/www/index.html") << kPageFile;
}

// Stops a still-running program politely with SIGTERM, allowing 10 seconds, and only then uses
// SIGKILL and blocks until it is reaped.
GuiSession::~GuiSession() {
  if (program_ && !program_->exited()) {
    ::kill(program_->pid(), SIGTERM);
    if (!program_->wait_for(10000)) {
      ::kill(program_->pid(), SIGKILL);
      program_->wait();
    }
  }
}

// Must be called before launch, which puts bin_ first on PATH only when frontEnd_ is set, so these
// two names resolve to the linked programs.
void GuiSession::provideFrontEnd() {
  FakeGateway::link_programs(bin_.path(), {"quor", "xdg-open"});
  frontEnd_ = true;
}

// Stored so that every later writeAnswers call, including those from runSteps, keeps these extra
// answers.
void GuiSession::serveDashboard(const std::string& extraAnswers) {
  extraAnswers_ = extraAnswers;
  writeAnswers();
}

void GuiSession::writeAnswers() {
  auto page = read_file(kE2eDir + "/test_dashboard.html");
  // A missing dashboard file fails the test but still writes answers, with an empty body for /app.
  EXPECT_TRUE(page);
  Json answers = JsonObject{
      {"/app", JsonObject{{"status", 200},
                          {"body", page ? *page : ""},
                          {"headers", JsonObject{{"Content-Type", "text/html; charset=utf-8"}}}}},
      {"/__test/script", JsonObject{{"json", JsonObject{{"id", scriptId_}, {"steps", script_}}}}},
  };
  std::string text = to_json(answers);
  // Splices extraAnswers_ into the top-level object by dropping the serialized closing brace, so
  // it must hold bare comma-separated members; for example "\"/x\":{}" turns {...} into
  // {...,"/x":{}}.
  if (!extraAnswers_.empty()) text = text.substr(0, text.size() - 1) + "," + extraAnswers_ + "}";
  gateway.set_answers(text);
}

void GuiSession::launch(std::vector<std::string> extraEnv) {
  std::string path = "/usr/bin:/bin";
  // PATH comes from the test's own environment, falling back to /usr/bin:/bin when unset.
  if (const char* p = std::getenv("PATH")) path = p;
  if (frontEnd_) path = bin_.path() + ":" + path;
  std::vector<std::string> env = {"PATH=" + path, "NO_AT_BRIDGE=0", "QUOR_TEST_APP_DIR=" + app_.path(),
                                  "QUOR_TEST_GATEWAY_LOG=" + gatewayLog()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Opened for appending, so output from every launch in this session accumulates in one file that
  // stdout and stderr share.
  UniqueFd out(::open((files_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  SpawnOptions options;
  options.argv = {kProgram};
  options.program = kProgram;
  options.env = environment_with(env);
  options.pipe_stdin = false;
  options.stdout_fd = out.get();
  options.stderr_fd = out.get();
  auto child = spawn_process(options);
  // On failure ASSERT_TRUE returns from this function early, leaving program_ unset, so running()
  // and pid() report no program.
  ASSERT_TRUE(child) << child.error().message();
  program_ = std::move(*child);
}

// Starts a second instance against the same app directory, without the gateway log variable, the
// bin_ PATH entry or log redirection, and returns its exit status, or -1 when it cannot be spawned
// or has not exited within 20 seconds.
int GuiSession::launchAgain() {
  SpawnOptions options;
  options.argv = {kProgram};
  options.program = kProgram;
  options.env = environment_with({"NO_AT_BRIDGE=0", "QUOR_TEST_APP_DIR=" + app_.path()});
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child) return -1;
  auto status = child->wait_for(20000);
  return status ? *status : -1;
}

// A value from try_wait means the process has exited, so running is true only while it yields
// none.
bool GuiSession::running() { return program_ && !program_->try_wait(); }

std::optional<int> GuiSession::waitForExit(std::chrono::seconds limit) {
  if (!program_) return std::nullopt;
  // The limit is converted to milliseconds for wait_for, so 5 seconds becomes 5000.
  return program_->wait_for(static_cast<int>(std::chrono::milliseconds(limit).count()));
}

std::optional<pid_t> GuiSession::pid() const {
  if (!program_) return std::nullopt;
  return program_->pid();
}

// Events without a string body, or whose body is not valid JSON, are skipped, so indices count
// parsed reports only.
std::vector<Json> GuiSession::reports() const {
  std::vector<Json> out;
  for (const Json& event : gateway.events()) {
    const Json* body = event.find("body");
    if (!body || !body->is_string()) continue;
    if (auto parsed = parse_json(body->as_string())) out.push_back(std::move(*parsed));
  }
  return out;
}

// Returns the first report carrying member at its top level, or nothing if none appears within the
// limit.
std::optional<Json> GuiSession::waitForReport(const std::string& member, std::chrono::seconds limit) {
  std::optional<Json> found;
  eventually(
      [&] {
        for (const Json& r : reports())
          if (r.find(member)) {
            found = r;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

std::vector<Json> GuiSession::waitForReports(size_t from, const std::function<bool(const Json&)>& match,
                                              size_t count, std::chrono::seconds limit) const {
  std::vector<Json> found;
  eventually(
      [&] {
        // Rebuilt on each poll, so after a timeout the result holds the last poll's matches,
        // possibly fewer than count.
        found.clear();
        auto all = reports();
        for (size_t i = from; i < all.size(); ++i)
          if (match(all[i])) found.push_back(all[i]);
        return found.size() >= count;
      },
      limit);
  return found;
}

std::vector<Json> GuiSession::runSteps(const JsonArray& steps, std::chrono::seconds limit) {
  // Counting existing reports first means only reports arriving after this script count; bumping
  // scriptId_ keeps a "done" from an earlier script from matching. With 3 old reports, 2 new ones
  // and then done, seen has 6 entries and indices 3 and 4 are returned.
  size_t before = reports().size();
  script_ = steps;
  ++scriptId_;
  writeAnswers();
  std::vector<Json> seen;
  bool done = eventually(
      [&] {
        seen = reports();
        for (size_t i = before; i < seen.size(); ++i)
          if (const Json* id = seen[i].find("done"); id && *id == Json(scriptId_)) return true;
        return false;
      },
      limit);
  EXPECT_TRUE(done) << "the page did not run script " << scriptId_;
  std::vector<Json> during;
  for (size_t i = before; i < seen.size(); ++i)
    if (!seen[i].find("done")) during.push_back(seen[i]);
  return during;
}

// Each body becomes one {"post": ...} step; a body that is not valid JSON fails the test and is
// left out of the script.
std::vector<Json> GuiSession::post(const std::vector<std::string>& bodies) {
  JsonArray steps;
  for (const std::string& body : bodies) {
    auto parsed = parse_json(body);
    EXPECT_TRUE(parsed) << body;
    if (parsed) steps.push_back(JsonObject{{"post", *parsed}});
  }
  return runSteps(steps);
}

std::vector<std::string> GuiSession::logLines() const {
  std::vector<std::string> lines;
  auto text = read_file(files_ / "program.log");
  if (!text) return lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[quor-gui] ")) lines.push_back(line);
  return lines;
}

bool GuiSession::waitForLogLine(const std::string& line, std::chrono::seconds limit) const {
  return eventually(
      [&] {
        for (const std::string& l : logLines())
          if (l == line) return true;
        return false;
      },
      limit);
}

std::string GuiSession::output() const {
  auto text = read_file(files_ / "program.log");
  return text ? *text : "";
}

bool GuiSession::waitForOutput(const std::string& text, size_t count, std::chrono::seconds limit) const {
  return eventually(
      [&] {
        std::string all = output();
        size_t seen = 0;
        // Counts non-overlapping occurrences, because the search resumes after each match: "aa" in
        // "aaa" counts once.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++seen;
        return seen >= count;
      },
      limit);
}

int GuiSession::runProbe(std::vector<std::string> args, std::string* out, bool dialogsOnly) const {
  SpawnOptions options;
  options.argv = {"/usr/bin/python3", kE2eDir + "/atspi_probe.py"};
  // The probe receives --dialogs, if requested, before the app name and then the command
  // arguments.
  if (dialogsOnly) options.argv.push_back("--dialogs");
  options.argv.push_back(kAppName);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.program = "/usr/bin/python3";
  options.env = environment_with({"NO_AT_BRIDGE=0"});
  options.pipe_stdin = false;
  auto child = spawn_process(options);
  if (!child) return -1;
  // Stdout is read to its end before waiting, so the probe is not left blocked on a full pipe; the
  // result is its exit status, or -1 if it cannot be spawned.
  auto text = read_all_fd(child->stdout_fd());
  if (out && text) *out = *text;
  return child->wait();
}

std::vector<Json> GuiSession::accessibles(bool dialogsOnly) const {
  std::string out;
  std::vector<Json> nodes;
  // Each probe output line is one JSON node; a failed probe yields no nodes and lines that are not
  // JSON are skipped.
  if (runProbe({"tree"}, &out, dialogsOnly) != 0) return nodes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (auto node = parse_json(line)) nodes.push_back(std::move(*node));
  return nodes;
}

bool GuiSession::press(const std::string& role, const std::string& name, bool dialogsOnly) const {
  return runProbe({"press", role, name}, nullptr, dialogsOnly) == 0;
}

// Always limits the probe to dialogs.
bool GuiSession::setText(const std::string& text) const { return runProbe({"set-text", text}, nullptr, true) == 0; }

std::optional<Json> GuiSession::waitForAccessible(const std::function<bool(const Json&)>& match,
                                                  std::chrono::seconds limit, bool dialogsOnly) const {
  std::optional<Json> found;
  eventually(
      [&] {
        for (const Json& node : accessibles(dialogsOnly))
          if (match(node)) {
            found = node;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

// True only when the states member is an array containing exactly this string.
bool GuiSession::hasState(const Json& accessible, const std::string& state) {
  const Json* states = accessible.find("states");
  if (!states || !states->is_array()) return false;
  for (const Json& s : states->as_array())
    if (s == Json(state)) return true;
  return false;
}

// Does nothing unless QUOR_SCREENSHOT_DIR is set and non-empty; otherwise ImageMagick's import
// captures the root window as name.png there, and any failure is ignored.
void GuiSession::screenshot(const std::string& name) const {
  const char* dir = std::getenv("QUOR_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  (void)run_program({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

}  // namespace quor::testing
