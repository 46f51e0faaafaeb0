#include "desktop/proxy_exchange.h"

#include <algorithm>

namespace quor {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

// The status code of an answer head ("HTTP/1.1 101 Switching Protocols"), or 0.
int status_of(std::string_view head) {
  if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') return 0;
  int code = 0;
  for (char c : head.substr(9, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

ProxyExchange::ProxyExchange(std::uint16_t origin_port) : authority_("127.0.0.1:" + std::to_string(origin_port)) {}

std::string ProxyExchange::from_view(std::string& in, bool& failed) {
  std::string out;
  for (;;) {
    switch (state_) {
      case State::Tunnel:
        out += in;
        in.clear();
        return out;
      case State::Handshake:
        // A WebSocket client waits for the answer; what comes meanwhile waits too.
        failed = in.size() > kMaxHead;
        return out;
      case State::Head: {
        std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          failed = in.size() > kMaxHead;
          return out;
        }
        auto request = proxied_request(std::string_view(in).substr(0, end + 4), authority_);
        // The answer that the handshake waits for must be the first on the
        // connection, so no earlier answer can be taken for it.
        if (!request || (request->websocket && !first_request_)) {
          failed = true;
          return out;
        }
        first_request_ = false;
        in.erase(0, end + 4);
        out += request->head;
        if (request->websocket) {
          state_ = State::Handshake;
        } else if (request->body == ProxiedRequest::Body::Length) {
          state_ = State::Length;
          left_ = request->length;
        } else if (request->body == ProxiedRequest::Body::Chunked) {
          state_ = State::Chunked;
          chunks_ = ChunkedBodyEnd();
        }
        break;
      }
      case State::Length: {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
        out.append(in, 0, n);
        in.erase(0, n);
        left_ -= n;
        if (left_ > 0) return out;
        state_ = State::Head;
        break;
      }
      case State::Chunked: {
        auto n = chunks_.feed(in);
        if (!n) {
          failed = true;
          return out;
        }
        out.append(in, 0, *n);
        in.erase(0, *n);
        if (!chunks_.done()) return out;
        state_ = State::Head;
        break;
      }
    }
  }
}

bool ProxyExchange::from_origin(std::string_view data) {
  if (state_ != State::Handshake) return true;
  answer_.append(data);
  for (;;) {
    std::size_t end = answer_.find("\r\n\r\n");
    if (end == std::string::npos) return answer_.size() <= kMaxHead;
    int status = status_of(answer_);
    if (status == 0) return false;
    if (status == 101) {
      state_ = State::Tunnel;
    } else if (status >= 100 && status < 200) {
      // An interim answer; the real one follows.
      answer_.erase(0, end + 4);
      continue;
    } else {
      // Refused: the answer goes to the view as it is, and the connection
      // goes on with requests.
      state_ = State::Head;
    }
    answer_.clear();
    return true;
  }
}

}  // namespace quor
