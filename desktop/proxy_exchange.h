#pragma once
// The bytes of one connection of the web view's proxy, both ways. What the
// view sends is taken apart into requests, and only what passes goes on to
// the origin; what the origin sends goes back unchanged, watched only for
// its answer to a WebSocket handshake. Once the origin switched protocols,
// the WebSocket's frames pass both ways unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/proxy_request.h"

namespace quor {

class ProxyExchange {
 public:
  explicit ProxyExchange(std::uint16_t origin_port);

  // The bytes of `in` that may go to the origin now; they are removed from
  // `in`. Sets `failed` for a request that is not passed on: the connection
  // ends after what was returned.
  std::string from_view(std::string& in, bool& failed);
  // Bytes from the origin, before they go to the view. False when its
  // answer to a handshake does not read.
  bool from_origin(std::string_view data);

 private:
  enum class State { Head, Length, Chunked, Handshake, Tunnel };
  std::string authority_;
  State state_ = State::Head;
  bool first_request_ = true;
  std::uint64_t left_ = 0;
  ChunkedBodyEnd chunks_;
  std::string answer_;  // the origin's answer to a handshake, so far
};

}  // namespace quor
