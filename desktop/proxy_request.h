#pragma once
// What the web view's proxy makes of a request: the head that goes on to the
// one origin it serves, and where the request's body ends, so the next head
// on a kept-alive connection is read as a head.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quor {

struct ProxiedRequest {
  enum class Body { None, Length, Chunked };
  // The request line with the target in origin form ("/app?x"), then the
  // header lines without the proxy's own, then the blank line.
  std::string head;
  Body body = Body::None;
  std::uint64_t length = 0;  // with Body::Length
  // A WebSocket's opening handshake: once the origin answers 101, the
  // connection carries the WebSocket's frames both ways.
  bool websocket = false;
};

// `head`: the bytes of one request head up to and including its blank line,
// as a client of a proxy sends it ("GET http://127.0.0.1:18400/app HTTP/1.1").
// `authority`: the one origin's "host:port". A WebSocket handshake for it
// (target "ws://<authority>/..." or "http://<authority>/...") passes. A
// request for anything else (another origin, CONNECT to any host, an upgrade
// to another protocol), or one whose head or framing is not plain, is refused.
Result<ProxiedRequest> proxied_request(std::string_view head, std::string_view authority);

// Follows a chunked body through the bytes fed to it.
class ChunkedBodyEnd {
 public:
  // How many bytes of `data` belong to the body: all of them until its end is
  // seen. None when the framing is broken.
  std::optional<std::size_t> feed(std::string_view data);
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  // A chunk-size line, a data end or a trailer line read so far.
  std::string line_;
  State state_ = State::Size;
  std::uint64_t left_ = 0;
};

}  // namespace quor
