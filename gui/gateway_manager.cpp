/*
 * Runs the local gateway as a child process. It finds the quor program beside this executable or
 * through which, probes /health over loopback, and starts the child with its output sent to a
 * vetted log. A mutex guards the child handle and the cancel flag, and a condition variable lets
 * cancelLaunch wake waitForHealthy early. The expected order is start, then waitForHealthy, then
 * stop. cancelLaunch may come from any thread and keeps any later start from launching.
 */
#include "gui/gateway_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "base/file_read.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "desktop/detached_process.h"
#include "desktop/loopback_connect.h"
#include "gui/gateway_log.h"
#include "gui/gui_log.h"

extern char** environ;

namespace quor {

namespace {

// Strips the six ASCII whitespace characters from both ends; this drops the line feed which
// prints, so /usr/bin/quor followed by a line feed becomes /usr/bin/quor.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// What `which quor` prints; empty when it cannot be run.
std::string run_which(const std::string& which) {
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  SpawnOptions options;
  options.argv = {which, "quor"};
  options.program = which;
  options.pipe_stdin = false;
  options.stderr_fd = null.get();
  auto child = spawn_process(options);
  if (!child) return "";
  // Output is read before waiting, with 64 KiB passed as the limit; a failed spawn or a failed
  // read yields an empty string.
  auto out = read_all_fd(child->stdout_fd(), 64 * 1024);
  child->wait();
  return out ? *out : "";
}

// Our environment with the log filter kept, or set to "info" when absent.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  // The = is part of the prefix, so a variable whose name only begins with the filter's name is
  // not taken for the filter.
  std::string prefix = std::string(kLogEnvVar) + "=";
  bool has_filter = false;
  for (char** e = environ; e && *e; ++e) {
    env.emplace_back(*e);
    if (env.back().starts_with(prefix)) has_filter = true;
  }
  if (!has_filter) env.push_back(prefix + "info");
  return env;
}

}  // namespace

GatewayPaths GatewayPaths::forThisProgram() {
  GatewayPaths paths;
  char buf[4096];
  // readlink writes no terminator, so its count n bounds the path; on failure executableDir stays
  // empty and the beside-the-executable lookup is skipped.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) paths.executableDir = parent_path(std::string_view(buf, static_cast<size_t>(n)));
  if (auto dir = quor_dir()) paths.fallbackLogFile = *dir + "/gateway.log";
  return paths;
}

GatewayManager::~GatewayManager() = default;

std::string GatewayManager::baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
std::string GatewayManager::healthURL() const { return baseURL() + "/health"; }
std::string GatewayManager::dashboardURL() const { return baseURL() + "/app"; }

// which's output is used only when it is valid UTF-8 and, once trimmed, is non-empty and names an
// existing path.
std::optional<std::string> GatewayManager::quorBinaryPath() const {
  if (!paths_.executableDir.empty()) {
    std::string beside = path_join(paths_.executableDir, "quor");
    if (path_exists(beside)) return beside;
  }
  std::string out = run_which(paths_.whichProgram);
  if (!is_valid_utf8(out)) return std::nullopt;
  std::string path(trim_ascii(out));
  if (path.empty() || !path_exists(path)) return std::nullopt;
  return path;
}

bool GatewayManager::isRunning() const {
  HttpRequest request;
  request.url = healthURL();
  request.timeout = std::chrono::milliseconds(2000);
  request.discard_body = true;
  auto response = http_.get(request);
  return response && response->status == 200;
}

bool GatewayManager::portHeldByAnotherAccount() const {
  // Asked of a connection, not of the listener table: a listener that cannot
  // take our connections (an IPv6-only one on ::) holds nothing of ours.
  bool foreign = false;
  (void)connect_own_loopback(port, std::chrono::steady_clock::now() + std::chrono::seconds(2), &foreign);
  // Only the out flag set by the call above is used; the connection result itself is dropped.
  return foreign;
}

// Tries the shared log, then the per-user fallback (creating its folder with mode 0700), then
// /dev/null, logging why the shared log was refused.
UniqueFd GatewayManager::openLog() const {
  auto log = open_gateway_log(paths_.logFile);
  if (log) return std::move(*log);
  if (!paths_.fallbackLogFile.empty()) {
    create_directories(parent_path(paths_.fallbackLogFile), 0700);
    if (auto own = open_gateway_log(paths_.fallbackLogFile)) {
      gui_log("Not using " + paths_.logFile + " (" + log.error().message() + "); gateway output goes to " +
              paths_.fallbackLogFile);
      return std::move(*own);
    }
  }
  gui_log("Not using " + paths_.logFile + " (" + log.error().message() + "); gateway output is discarded");
  return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// The binary lookup and health probe run outside the lock. The lock is then held through the
// cancel check, the port check, the spawn and the store into process_, so cancelLaunch cannot land
// between deciding to launch and recording the child.
bool GatewayManager::start() {
  auto path = quorBinaryPath();
  if (!path) {
    gui_log("Cannot find quor binary in app bundle or PATH");
    return false;
  }
  if (isRunning()) {
    gui_log("Gateway already running on port " + std::to_string(port));
    return true;
  }
  // Held until the child is in process_, so a quit meanwhile either finds it
  // there to stop or keeps it from starting.
  std::lock_guard lock(mutex_);
  if (launchCancelled_) {
    gui_log("Not starting the gateway: quitting");
    return false;
  }
  if (portHeldByAnotherAccount()) {
    gui_log("Port " + std::to_string(port) + " is held by another account; the gateway is not started");
    return false;
  }
  gui_log("Starting gateway: " + *path + " start --port " + std::to_string(port));

  SpawnOptions options;
  options.argv = {*path, "start", "--port", std::to_string(port)};
  options.program = *path;
  options.env = child_environment();
  options.pipe_stdin = false;
  UniqueFd log = openLog();
  options.stdout_fd = log.get();
  options.stderr_fd = log.get();
  auto child = spawn_process(options);
  if (!child) {
    gui_log("Failed to start gateway: " + child.error().message());
    return false;
  }
  pid_t pid = child->pid();
  // The pid is read before the move, because child is emptied by it.
  process_ = std::move(*child);
  gui_log("Gateway process launched (PID " + std::to_string(pid) + ")");
  return true;
}

// Each round probes (up to 2 s), then sleeps 300 ms on the condition variable, which cancelLaunch
// wakes; the lock is released before the next probe. With the default 15 s and a gateway that
// answers at once, it returns true on the first probe.
bool GatewayManager::waitForHealthy(double timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (launchCancelled()) return false;
    if (isRunning()) {
      gui_log("Gateway is healthy");
      return true;
    }
    std::unique_lock lock(mutex_);
    if (cancelled_.wait_for(lock, std::chrono::milliseconds(300), [this] { return launchCancelled_; })) return false;
  }
  gui_log("Gateway did not become healthy within " + format_json_float(timeout) + "s");
  return false;
}

void GatewayManager::stop() {
  // The child is moved out under the lock and signalled outside it, so a second stop finds
  // nothing; a child already exited (try_wait true) is left untouched.
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(mutex_);
    if (!process_ || process_->try_wait()) return;
    child = std::move(process_);
    process_.reset();
  }
  gui_log("Stopping gateway (PID " + std::to_string(child->pid()) + ")");
  ::kill(child->pid(), SIGTERM);
  // Not waited for here, but reaped once it is gone (without a thread to do
  // that it stays a zombie until we exit).
  (void)reap_when_done(std::move(*child));
}

void GatewayManager::cancelLaunch() {
  std::lock_guard lock(mutex_);
  launchCancelled_ = true;
  // Wakes every waitForHealthy sleeping in its 300 ms wait.
  cancelled_.notify_all();
}

bool GatewayManager::launchCancelled() {
  std::lock_guard lock(mutex_);
  return launchCancelled_;
}

std::optional<pid_t> GatewayManager::childPid() {
  std::lock_guard lock(mutex_);
  // Empty once try_wait reports the child gone or stop has moved it out.
  if (!process_ || process_->try_wait()) return std::nullopt;
  return process_->pid();
}

}  // namespace quor
