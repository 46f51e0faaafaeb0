/*
 * Starts the daemon in a fixed order: logging, configuration, data folder, listening socket, then
 * one synchronous pass over the agent configuration files before anything is served. It then moves
 * the configuration and data folder into the shared state, gives that state a one-thread pool for
 * writing audit flushes, and spawns the signal task, the periodic audit flush and the accept loop
 * onto one io_context. That io_context runs on one thread per processor, the calling thread
 * included. run_daemon comes back only with an error: when start-up fails, or when every worker's
 * run() has returned.
 */
#include "daemon/run_daemon.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "daemon/agent_config.h"
#include "daemon/audit_flush.h"
#include "daemon/audit_flush_task.h"
#include "daemon/daemon_config.h"
#include "daemon/data_dir.h"
#include "daemon/daemon_state.h"
#include "daemon/listener.h"
#include "daemon/shutdown.h"

namespace quor {

namespace {

// Log target shared by every event in this file, so a filter such as "quor_daemon=info" selects
// them.
constexpr std::string_view kTarget = "quor_daemon";

void log_ca_notice() {
  struct stat st{};
  // Only the file's existence is checked; any stat failure, not just a missing file, takes the
  // warning branch.
  if (::stat(path_append(system_config_dir(), "ca.pem").c_str(), &st) == 0) {
    log_event(LogLevel::Info, kTarget, "TLS: pinned to CA certificate from /etc/quor/ca.pem");
  } else {
    log_event(LogLevel::Warn, kTarget, "TLS: no pinned CA at /etc/quor/ca.pem -- using system CA store");
  }
}

// Connections get the descriptors the process may open, less a reserve.
ConnectionLimits connection_limits() {
  // Starts from the ConnectionLimits defaults; connection_cap is applied only when getrlimit
  // succeeds and the soft limit is finite, otherwise the default cap stands.
  ConnectionLimits limits;
  struct rlimit fds{};
  if (::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur != RLIM_INFINITY) {
    limits.max_connections = connection_cap(limits.max_connections, static_cast<size_t>(fds.rlim_cur));
  }
  return limits;
}

}  // namespace

Error run_daemon() {
  init_logging(STDOUT_FILENO, "quor_daemon=info");
  log_event(LogLevel::Info, kTarget, "quor daemon starting");

  DaemonConfig config = load_daemon_config(daemon_config_candidates());
  std::string shim_path = effective_shim_path(config);

  // A failure here returns before any socket exists, so nothing is left listening.
  auto data_folder = prepare_data_dir(config.data_dir);
  if (!data_folder) return std::move(data_folder).error();

  // The listener is open before the agent pass, so the socket path written into agent
  // configurations already names a listening socket.
  auto listener = open_listener(config.socket_path);
  if (!listener) return std::move(listener).error();
  log_event(LogLevel::Info, kTarget, "IPC listening", {{"socket", config.socket_path}});

  AgentPassSettings pass;
  pass.home = home_from_environment();
  pass.shim_path = shim_path;
  pass.socket_path = config.socket_path;
  pass.api_endpoint = effective_api_endpoint(config);
  // The pass only borrows the descriptor; data_folder keeps ownership until it is moved into the
  // state below, which is why the pass must run first.
  pass.data_folder = data_folder->get();
  protect_agent_configs(pass);
  log_event(LogLevel::Info, kTarget, "quor daemon ready -- all ports protected");

  log_ca_notice();

  // Flush files are written and synced here, so a slow disk holds up no worker.
  asio::thread_pool flush_writer(1);
  // The configuration is moved here; from now on its socket path is read through
  // shared->state.config.
  DaemonState state(std::move(config));
  state.data_folder = std::move(*data_folder);
  auto shared = std::make_shared<SharedDaemonState>(std::move(state));
  // The executor is set before any task is spawned. The pool is declared before runtime, so it is
  // destroyed after it.
  shared->flush_executor = flush_writer.get_executor();

  // hardware_concurrency may return 0; max keeps at least one worker, and the same count is the
  // io_context's concurrency hint.
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context runtime(static_cast<int>(workers));
  std::error_code ec;
  asio::local::stream_protocol::acceptor acceptor(runtime);
  acceptor.assign(asio::local::stream_protocol(), *listener, ec);
  if (ec) return Error::os(ec.value()).with_cause("listening on the socket " + shared->state.config.socket_path);

  asio::signal_set signals(runtime, SIGTERM, SIGINT);
  // The end callback calls _exit, so a signal ends the process without running the destructors of
  // the runtime, the pool or the threads.
  asio::co_spawn(runtime, stop_on_signal(signals, shared, [](int status) { ::_exit(status); }), asio::detached);

  // The schedule's first, immediate tick is taken here, before any connection
  // is served, so that it always finds the buffer empty (as it should) instead
  // of racing the first shim on another worker thread.
  if (Status flushed = flush_audit(shared->state); !flushed) {
    // A failed first flush is only logged; start-up goes on.
    log_event(LogLevel::Warn, kTarget, "periodic audit flush failed", {{"error", flushed.error().message()}});
  }
  asio::co_spawn(runtime, audit_flush_task(shared, kAuditFlushPeriod, /*first_tick_taken=*/true), asio::detached);
  auto budget = std::make_shared<ConnectionBudget>(connection_limits());
  asio::co_spawn(runtime, accept_loop(std::move(acceptor), shared, budget), asio::detached);

  std::vector<std::thread> threads;
  // Starts workers - 1 extra threads because the calling thread is the last worker; with one
  // processor none is started. The threads capture runtime by reference and are joined before it
  // leaves scope.
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&runtime] { runtime.run(); });
  runtime.run();
  for (auto& t : threads) t.join();
  return Error("the runtime stopped");
}

}  // namespace quor
