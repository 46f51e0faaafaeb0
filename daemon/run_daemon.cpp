#include "daemon/run_daemon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "daemon/agent_config.h"
#include "daemon/audit_flush.h"
#include "daemon/audit_flush_task.h"
#include "daemon/daemon_config.h"
#include "daemon/daemon_state.h"
#include "daemon/listener.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

void log_ca_notice() {
  struct stat st{};
  if (::stat(path_append(system_config_dir(), "ca.pem").c_str(), &st) == 0) {
    log_event(LogLevel::Info, kTarget, "TLS: pinned to CA certificate from /etc/quor/ca.pem");
  } else {
    log_event(LogLevel::Warn, kTarget, "TLS: no pinned CA at /etc/quor/ca.pem -- using system CA store");
  }
}

}  // namespace

Error run_daemon() {
  init_logging(STDOUT_FILENO, "quor_daemon=info");
  log_event(LogLevel::Info, kTarget, "quor daemon starting");

  DaemonConfig config = load_daemon_config(daemon_config_candidates());
  std::string shim_path = effective_shim_path(config);

  for (const char* sub : {"audit", "policy"}) {
    if (int err = create_directories(path_join(config.data_dir, sub), 0777); err != 0) return Error::os(err);
  }

  auto listener = open_listener(config.socket_path);
  if (!listener) return std::move(listener).error();
  log_event(LogLevel::Info, kTarget, "IPC listening", {{"socket", config.socket_path}});

  AgentPassSettings pass;
  pass.home = agent_config_home();
  pass.shim_path = shim_path;
  pass.socket_path = config.socket_path;
  pass.api_endpoint = effective_api_endpoint(config);
  pass.data_dir = config.data_dir;
  protect_agent_configs(pass);
  log_event(LogLevel::Info, kTarget, "quor daemon ready -- all ports protected");

  log_ca_notice();

  auto shared = std::make_shared<SharedDaemonState>(DaemonState(std::move(config)));

  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context runtime(static_cast<int>(workers));
  std::error_code ec;
  asio::local::stream_protocol::acceptor acceptor(runtime);
  acceptor.assign(asio::local::stream_protocol(), *listener, ec);
  if (ec) return Error::os(ec.value());

  // The schedule's first, immediate tick is taken here, before any connection
  // is served, so that it always finds the buffer empty (as it should) instead
  // of racing the first shim on another worker thread.
  if (Status flushed = flush_audit(shared->state); !flushed) {
    log_event(LogLevel::Warn, kTarget, "periodic audit flush failed", {{"error", flushed.error().message()}});
  }
  asio::co_spawn(runtime, audit_flush_task(shared, kAuditFlushPeriod, /*first_tick_taken=*/true), asio::detached);
  asio::co_spawn(runtime, accept_loop(std::move(acceptor), shared), asio::detached);

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&runtime] { runtime.run(); });
  runtime.run();
  for (auto& t : threads) t.join();
  return Error("the runtime stopped");
}

}  // namespace quor
