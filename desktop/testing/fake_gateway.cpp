/*
 * Drives the Python fake gateway through files in a temporary state folder. The constructor points
 * QUOR_FAKE_GATEWAY_DIR at that folder. start() spawns the script, optionally under setpriv as
 * another account, and polls the "port" file the script writes. The setters replace state files by
 * writing a temporary file and renaming it. Recorded traffic is read back from JSON-lines files,
 * and the waiting helpers poll those reads with eventually(). stop() runs before every start and
 * in the destructor, so each object has at most one running service.
 */
#include "desktop/testing/fake_gateway.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

// Read in start() to copy this process's environment into the child's, with the state-folder
// variable swapped out.
extern char** environ;

namespace quor::testing {
namespace {

// Gives the whole file as read in binary mode, or none when it cannot be opened.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

FakeGateway::FakeGateway() : env_("QUOR_FAKE_GATEWAY_DIR", dir_.path()) {}

FakeGateway::~FakeGateway() { stop(); }

std::string FakeGateway::script_path() { return QUOR_FAKE_GATEWAY_SCRIPT; }

void FakeGateway::link_programs(const std::string& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  for (const auto& name : names) {
    // Any earlier entry of that name is removed first, since symlink fails when the link path
    // already exists.
    std::string link = folder + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(script_path().c_str(), link.c_str()) != 0) ADD_FAILURE() << "cannot link " << link;
  }
}

// Only the identity mapping over the whole 32-bit range ("0 0 4294967295") passes. A namespace
// that maps one uid fails. The starting values 1, 1, 0 also make an empty or unreadable map fail.
bool FakeGateway::canRunAsAnotherAccount() {
  if (::geteuid() != 0) return false;
  auto map = slurp("/proc/self/uid_map");
  std::istringstream in(map.value_or(""));
  unsigned long inside = 1, outside = 1, count = 0;
  return (in >> inside >> outside >> count) && inside == 0 && outside == 0 && count == 4294967295UL;
}

bool FakeGateway::start(std::uint16_t port, std::optional<uid_t> uid, Listen listen) {
  stop();
  // A port file left by an earlier run is removed, so the wait below can only see the port this
  // run writes.
  std::string port_file = dir_ / "port";
  ::unlink(port_file.c_str());
  SpawnOptions options;
  // Port 0 is passed through as "--port 0"; the port actually bound is learned from the port file.
  options.argv = {kPython, script_path(), "start", "--port", std::to_string(port)};
  if (listen == Listen::AnyV6Only) options.argv.push_back("--v6only");
  if (listen == Listen::Once) options.argv.push_back("--once");
  // Its own folder, whichever gateway of a test set the variable last.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("QUOR_FAKE_GATEWAY_DIR=")) env.emplace_back(*e);
  env.push_back("QUOR_FAKE_GATEWAY_DIR=" + dir_.path());
  options.env = std::move(env);
  // The folder and everything in it are handed to that account so the service can write its state
  // there. lchown changes links themselves, not the script they point to. setpriv then sets real
  // and effective uid and gid and drops supplementary groups before running the original argv.
  if (uid) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      (void)::lchown(entry.path().c_str(), *uid, *uid);
    (void)::chown(dir_.path().c_str(), *uid, *uid);
    std::string id = std::to_string(*uid);
    options.argv.insert(options.argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto child = spawn_process(options);
  if (!child.ok()) {
    ADD_FAILURE() << "fake gateway does not start: " << child.error().message();
    return false;
  }
  service_ = std::move(*child);
  // The poll stops either when the port file holds text or as soon as the child has exited. The
  // check below treats an exited child as failure even if it wrote a port first.
  bool up = eventually(
      [&] {
        auto text = slurp(port_file);
        if (text && !text->empty()) {
          port_ = static_cast<std::uint16_t>(std::stoi(*text));
          return true;
        }
        return service_->try_wait().has_value();
      },
      std::chrono::seconds(15));
  if (!up || service_->exited()) {
    ADD_FAILURE() << "fake gateway does not listen on port " << port;
    return false;
  }
  return true;
}

// A graceful SIGTERM comes first; SIGKILL follows only if the child has not exited within the
// wait_for limit.
void FakeGateway::stop() {
  if (!service_) return;
  if (!service_->exited()) {
    ::kill(service_->pid(), SIGTERM);
    if (!service_->wait_for(10000)) {
      ::kill(service_->pid(), SIGKILL);
      service_->wait();
    }
  }
  service_.reset();
}

// The inner scope closes and flushes the stream before the rename. Renaming within one folder
// replaces the target in one step, so the script never reads a half-written file.
void FakeGateway::write_state_file(const std::string& name, std::string_view text) {
  std::string tmp = dir_ / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::filesystem::rename(tmp, dir_ / name);
}

void FakeGateway::set_answers(std::string_view json) { write_state_file("answers.json", json); }
void FakeGateway::set_front_end(std::string_view json) { write_state_file("front_end.json", json); }

// A missing file reads as no lines.
std::vector<Json> FakeGateway::read_lines(const std::string& name) const {
  std::vector<Json> out;
  auto text = slurp(dir_ / name);
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto value = parse_json(line);
    // A line still being written has no line feed yet; getline gives it whole
    // only once complete, and an incomplete one does not parse.
    if (value.ok()) out.push_back(std::move(*value));
  }
  return out;
}

// Each requests.jsonl line gives the method, the path and the name of a file in the state folder
// holding the raw bytes. A bytes file that cannot be read gives empty bytes.
std::vector<RecordedRequest> FakeGateway::requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& line : read_lines("requests.jsonl")) {
    RecordedRequest r;
    r.method = line.find("method")->as_string();
    r.path = line.find("path")->as_string();
    r.bytes = slurp(dir_ / line.find("file")->as_string()).value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

// Matches the recorded path exactly; the query is already absent from it.
std::vector<RecordedRequest> FakeGateway::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

// Re-reads the request log on every poll; false when `count` is not reached within `limit`.
bool FakeGateway::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
  return eventually([&] { return requests_to(path).size() >= count; }, limit);
}

std::vector<Json> FakeGateway::commands() const { return read_lines("commands.jsonl"); }
std::vector<Json> FakeGateway::events() const { return read_lines("events.jsonl"); }

bool FakeGateway::wait_for_commands(std::size_t count, std::chrono::milliseconds limit) const {
  return eventually([&] { return commands().size() >= count; }, limit);
}

}  // namespace quor::testing
