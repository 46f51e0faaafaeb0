#pragma once
// quor-gui's handle on the local gateway service: finds the `quor` front end,
// probes /health, starts the service as a child whose output goes to the
// gateway log, waits for it to answer and stops the child it started.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/process.h"
#include "desktop/http_client.h"

namespace quor {

struct GatewayPaths {
  // The directory of our own executable; empty: not looked at.
  std::string executableDir;
  std::string whichProgram = "/usr/bin/which";
  // The log the messages name; used when it is safe to use.
  std::string logFile = "/tmp/quor-gateway.log";
  // This user's own log, for when the shared one is refused.
  std::string fallbackLogFile;

  // The paths of the running program: its executable's directory and
  // "~/.quor/gateway.log" as the fallback.
  static GatewayPaths forThisProgram();
};

class GatewayManager {
 public:
  static constexpr std::uint16_t port = 18400;

  GatewayManager(HttpClient& http, GatewayPaths paths) : http_(http), paths_(std::move(paths)) {}
  ~GatewayManager();
  GatewayManager(const GatewayManager&) = delete;
  GatewayManager& operator=(const GatewayManager&) = delete;

  std::string baseURL() const;       // "http://127.0.0.1:18400"
  std::string healthURL() const;     // baseURL + "/health"
  std::string dashboardURL() const;  // baseURL + "/app"

  // The `quor` beside our executable, else the one `which` names, when a file
  // exists there.
  std::optional<std::string> quorBinaryPath() const;
  // Whether /health answered 200 within 2.0 s from a program of this
  // account. Blocks: call it on a worker.
  bool isRunning() const;
  // Whether a connection to the port reaches a socket of another account, so
  // no gateway of ours can listen there. Nothing is sent on it.
  bool portHeldByAnotherAccount() const;
  // True when the service already answered or a child was launched; false
  // also when another account holds the port. Blocks for `which` and one probe.
  bool start();
  // Probes every 0.3 s until the service answers or `timeout` seconds passed.
  bool waitForHealthy(double timeout = 15);
  // Sends SIGTERM once to the child that start() launched, if it still runs.
  void stop();
  // For quitting: from now on start() launches nothing (a start under way
  // either has its child in place already, for stop(), or launches none) and
  // waitForHealthy() gives up at once or after the probe under way. Any thread.
  void cancelLaunch();
  // Whether cancelLaunch() was called.
  bool launchCancelled();

  // The running child's process id, if any. For tests.
  std::optional<pid_t> childPid();

 private:
  UniqueFd openLog() const;

  HttpClient& http_;
  const GatewayPaths paths_;
  std::mutex mutex_;  // guards process_ and launchCancelled_: start() may run on a worker
  std::condition_variable cancelled_;
  std::optional<ChildProcess> process_;
  bool launchCancelled_ = false;
};

}  // namespace quor
