/*
 * Builds a daemon state rooted in a temporary directory, prepares its data folder, opens the
 * listening socket and spawns the accept loop on an io_context that `workers` threads run, while
 * audit flushes go to a separate one-thread pool. The constructor throws std::runtime_error on any
 * setup failure. The destructor stops the context, joins its threads, then the flush pool. Tests
 * reach the live state and budget through the public pointers and the socket through connect().
 */
#pragma once
// The daemon's listener, connections and state run inside the test on a
// runtime of their own, with limits a test can make small.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "base/testing/eventually.h"
#include "daemon/data_dir.h"
#include "daemon/listener.h"
#include "daemon/tests/test_support.h"

namespace quor::testing {

class InProcessDaemon {
 public:
  explicit InProcessDaemon(ConnectionLimits limits = {}, ServerLimits server_limits = {}, int workers = 2)
      : io_(workers) {
    DaemonConfig config;
    config.socket_path = dir_ / "d.sock";
    config.data_dir = dir_ / "data";
    DaemonState state(config, SystemClock::instance(), AuditBufferLimits{}, server_limits);
    auto folder = prepare_data_dir(config.data_dir);
    if (!folder) throw std::runtime_error(folder.error().message());
    state.data_folder = std::move(*folder);
    shared = std::make_shared<SharedDaemonState>(std::move(state));
    // Set before the accept loop is spawned, so every connection sees the flush pool.
    shared->flush_executor = flush_pool_.get_executor();
    budget = std::make_shared<ConnectionBudget>(limits);
    auto fd = open_listener(config.socket_path);
    if (!fd) throw std::runtime_error(fd.error().message());
    asio::local::stream_protocol::acceptor acceptor(io_);
    acceptor.assign(asio::local::stream_protocol(), *fd);
    asio::co_spawn(io_, accept_loop(std::move(acceptor), shared, budget), asio::detached);
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~InProcessDaemon() {
    // stop() makes each run() return; the threads capture this, so they are joined before any
    // member is destroyed.
    io_.stop();
    for (auto& t : threads_) t.join();
    flush_pool_.join();
  }

  std::string socket_path() const { return dir_ / "d.sock"; }
  std::string audit_dir() const { return dir_ / "data/audit"; }

  Client connect() {
    auto c = Client::connect(socket_path());
    if (!c) throw std::runtime_error("cannot connect");
    return std::move(*c);
  }

  std::shared_ptr<SharedDaemonState> shared;
  std::shared_ptr<ConnectionBudget> budget;

 private:
  TempDir dir_;
  asio::thread_pool flush_pool_{1};
  asio::io_context io_;
  std::vector<std::thread> threads_;
};

}  // namespace quor::testing
