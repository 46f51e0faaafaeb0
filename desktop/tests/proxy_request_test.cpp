#include "desktop/proxy_request.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

constexpr std::string_view kOrigin = "127.0.0.1:18400";

TEST(ProxiedRequest, PassesRequestsForTheOriginInOriginForm) {
  const struct {
    std::string_view head;
    std::string_view forwarded;
    ProxiedRequest::Body body;
    std::uint64_t length;
    bool websocket = false;
  } cases[] = {
      {"GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nAccept: */*\r\n\r\n",
       "GET /app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nAccept: */*\r\n\r\n", ProxiedRequest::Body::None, 0},
      // The proxy's own headers stay with the proxy.
      {"GET http://127.0.0.1:18400/api/x?a=1&b=/ HTTP/1.1\r\nhost: 127.0.0.1:18400\r\nProxy-Connection: "
       "keep-alive\r\nproxy-authorization: Basic eA==\r\n\r\n",
       "GET /api/x?a=1&b=/ HTTP/1.1\r\nhost: 127.0.0.1:18400\r\n\r\n", ProxiedRequest::Body::None, 0},
      {"GET http://127.0.0.1:18400 HTTP/1.0\r\nHost: 127.0.0.1:18400\r\n\r\n",
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:18400\r\n\r\n", ProxiedRequest::Body::None, 0},
      {"GET http://127.0.0.1:18400?q HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
       "GET /?q HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n", ProxiedRequest::Body::None, 0},
      {"POST http://127.0.0.1:18400/__fake/event HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 12\r\n\r\n",
       "POST /__fake/event HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 12\r\n\r\n",
       ProxiedRequest::Body::Length, 12},
      {"POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 0\r\n\r\n",
       "POST /a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 0\r\n\r\n", ProxiedRequest::Body::None, 0},
      // The same length twice is one length.
      {"PUT http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 3\r\nContent-Length: "
       "3\r\n\r\n",
       "PUT /a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       ProxiedRequest::Body::Length, 3},
      {"POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST /a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nTransfer-Encoding: Chunked\r\n\r\n",
       ProxiedRequest::Body::Chunked, 0},
      // A WebSocket's handshake, as WebKit sends it to its proxy and as others do.
      {"GET ws://127.0.0.1:18400/ws?x=1 HTTP/1.1\r\nOrigin: http://127.0.0.1:18400\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
       "Host: 127.0.0.1:18400\r\n\r\n",
       "GET /ws?x=1 HTTP/1.1\r\nOrigin: http://127.0.0.1:18400\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nHost: 127.0.0.1:18400\r\n\r\n",
       ProxiedRequest::Body::None, 0, true},
      {"GET http://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: keep-alive, Upgrade\r\n"
       "Upgrade: WebSocket\r\n\r\n",
       "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n\r\n",
       ProxiedRequest::Body::None, 0, true},
  };
  for (const auto& c : cases) {
    auto request = proxied_request(c.head, kOrigin);
    ASSERT_TRUE(request) << c.head << request.error().message();
    EXPECT_EQ(request->head, c.forwarded);
    EXPECT_EQ(request->body, c.body) << c.head;
    EXPECT_EQ(request->length, c.length) << c.head;
    EXPECT_EQ(request->websocket, c.websocket) << c.head;
  }
}

TEST(ProxiedRequest, RefusesEverythingElse) {
  const std::string_view heads[] = {
      // other origins, and the same service under another name
      "GET http://127.0.0.1:18401/app HTTP/1.1\r\nHost: 127.0.0.1:18401\r\n\r\n",
      "GET http://127.0.0.1:184000/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET http://127.0.0.1:18400@example.com/ HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET http://localhost:18400/app HTTP/1.1\r\nHost: localhost:18400\r\n\r\n",
      "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
      "GET https://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "CONNECT 127.0.0.1:18400 HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
      // a request to the proxy as a server
      "GET /app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      // a host that names another origin, twice, or none
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: example.com\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nHost: example.com\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\n\r\n",
      // WebSockets to anything else, tunnels, and other protocols
      "GET ws://127.0.0.1:18401/ws HTTP/1.1\r\nHost: 127.0.0.1:18401\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "GET ws://localhost:18400/ws HTTP/1.1\r\nHost: localhost:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "GET ws://example.com/ws HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "GET wss://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nUpgrade: websocket\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.0\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "POST ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\nContent-Length: 0\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\nContent-Length: 4\r\n\r\n",
      "GET ws://127.0.0.1:18400/ws HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\nUpgrade: websocket\r\n\r\n",
      "GET http://127.0.0.1:18400/ HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n",
      "GET http://127.0.0.1:18400/ HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: websocket, "
      "h2c\r\n\r\n",
      "CONNECT 127.0.0.1:18400 HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nConnection: Upgrade\r\nUpgrade: "
      "websocket\r\n\r\n",
      "CONNECT 127.0.0.1:18401 HTTP/1.1\r\nHost: 127.0.0.1:18401\r\n\r\n",
      "CONNECT [::1]:18400 HTTP/1.1\r\nHost: [::1]:18400\r\n\r\n",
      // framing that two readers could read two ways
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 3\r\nTransfer-Encoding: "
      "chunked\r\n\r\n",
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 3\r\nContent-Length: "
      "4\r\n\r\n",
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: +3\r\n\r\n",
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nContent-Length: 3 3\r\n\r\n",
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "POST http://127.0.0.1:18400/a HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nTransfer-Encoding: chunked\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      // heads that do not read
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n X-Folded: yes\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost : 127.0.0.1:18400\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\nX: y\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\nX\r\n\r\n",
      "GET  http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/2\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET http://127.0.0.1:18400/app#x HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n\r\n",
      "GET http://127.0.0.1:18400/app HTTP/1.1\r\nHost: 127.0.0.1:18400\r\n",
      "",
  };
  for (auto head : heads) EXPECT_FALSE(proxied_request(head, kOrigin)) << head;
}

TEST(ChunkedBodyEnd, FindsTheEndWhateverThePieces) {
  const std::string body = "5;ext=1\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string next = "GET http://127.0.0.1:18400/ HTTP/1.1\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, body.size() + next.size()}) {
    std::string all = body + next;
    ChunkedBodyEnd end;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < all.size() && !end.done(); at += piece) {
      auto n = end.feed(std::string_view(all).substr(at, piece));
      ASSERT_TRUE(n) << piece;
      taken += *n;
    }
    EXPECT_TRUE(end.done()) << piece;
    EXPECT_EQ(taken, body.size()) << piece;
  }
}

TEST(ChunkedBodyEnd, BrokenFramingFails) {
  const std::string_view bodies[] = {
      "x\r\n",                 // no size
      "5\nhello\r\n",          // a bare line feed
      "5\r\nhelloX\r\n",       // data longer than said
      "-1\r\n",                //
      "fffffffffffffffff\r\n"  // more than 64 bits
  };
  for (auto body : bodies) {
    ChunkedBodyEnd end;
    EXPECT_FALSE(end.feed(body)) << body;
  }
  ChunkedBodyEnd long_line;
  EXPECT_FALSE(long_line.feed(std::string(10000, '1')));
}

}  // namespace
}  // namespace quor
