#pragma once
// HTTP GET for the desktop programs (health probes, the appcast, the update
// package). Calls block, so they run on a worker, never on the main loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "desktop/cancel_flag.h"

namespace quor {

struct HttpRequest {
  std::string url;  // http or https only
  // The whole exchange, connection included.
  std::chrono::milliseconds timeout{60000};
  // Asks every cache on the way for a fresh answer (the appcast).
  bool bypass_cache = false;
  bool follow_redirects = false;  // an https request is redirected to https only
  // Empty: the system's certificate store. Else this PEM file alone is trusted.
  std::string ca_file;
  // A longer body fails the exchange.
  std::size_t max_body_bytes = 1 << 20;
  // The body is read to its end and dropped, whatever its length: only the
  // status counts (the time-out still bounds the exchange).
  bool discard_body = false;
  // >= 0: the body is written to this descriptor instead of kept in `body`.
  int body_fd = -1;
  // Once cancelled, the exchange ends at once with an error.
  CancelFlag cancel;
};

struct HttpResponse {
  long status = 0;            // the HTTP status code
  std::string body;           // empty when written to body_fd
  std::uint64_t body_bytes = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any status is a response; only a failed exchange (refused, timed out,
  // TLS, a body over the limit) is an error. Any thread. An address on
  // loopback is answered only by a program of this account: another
  // account's listener there fails the exchange.
  virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

}  // namespace quor
