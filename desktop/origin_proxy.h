#pragma once
// An HTTP proxy for a web view that serves one origin on this machine,
// http://127.0.0.1:<port> (its pages, requests and WebSockets), and nothing else. It takes connections only from
// programs of our own account, and each connection it opens to the origin
// must reach a socket of our own account before a byte goes out on it; one
// that reaches another account is closed at once and the view's request
// fails as if nothing listened. Runs on threads of its own, never the
// view's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

class OriginProxy {
 public:
  // Listens on a free port of 127.0.0.1.
  static Result<std::unique_ptr<OriginProxy>> start(std::uint16_t origin_port);
  // Ends every connection and waits for the threads.
  ~OriginProxy();
  OriginProxy(const OriginProxy&) = delete;
  OriginProxy& operator=(const OriginProxy&) = delete;

  // "http://127.0.0.1:<port>", for the view's proxy settings.
  std::string uri() const;
  // How many connections to the origin reached another account. Any thread.
  unsigned refused_peers() const { return refused_peers_.load(); }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  OriginProxy(UniqueFd listener, UniqueFd stop, std::uint16_t port, std::uint16_t origin_port);
  void accept_loop();
  // Serves the accepted connections of our own account; closes the others.
  void check_loop();
  void serve(UniqueFd client);

  UniqueFd listener_;
  UniqueFd stop_;  // an eventfd: readable once the proxy stops
  std::uint16_t port_;
  std::uint16_t origin_port_;
  std::atomic<unsigned> refused_peers_{0};
  std::mutex mutex_;  // guards pending_, stopping_ and connections_
  std::condition_variable pending_ready_;
  std::deque<UniqueFd> pending_;  // accepted, owner not checked yet
  bool stopping_ = false;
  std::list<Connection> connections_;
  std::thread acceptor_;
  std::vector<std::thread> checkers_;
};

}  // namespace quor
