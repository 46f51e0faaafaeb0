/*
 * Checks one proxied request head, refuses anything that is not plainly for the single origin, and
 * rebuilds the head with an origin-form target. proxied_request splits the head on CRLF and checks
 * the request line and target. It then copies each header line except the proxy's own, checking
 * Host, framing and upgrade headers on the way, and last decides the body kind and whether the
 * request is a WebSocket handshake. ChunkedBodyEnd::feed is a byte-level state machine that keeps
 * a partial line across calls, so a body can be fed in any slices.
 */
#include "desktop/proxy_request.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quor {
namespace {

// Upper bound on one chunk-size, chunk-end or trailer line held in line_; a longer line counts as
// broken framing.
constexpr std::size_t kMaxLine = 8192;

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// ASCII-only case folding: bytes outside A-Z compare as they are, whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists `token`.
bool has_token(std::string_view value, std::string_view token) {
  // Each element between commas is trimmed before comparing, so "keep-alive, Upgrade" lists
  // "upgrade"; empty elements never match.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (equals_ignoring_case(trim(value.substr(0, comma)), token)) return true;
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
  return false;
}

Error refused(std::string why) { return Error("the proxy does not pass this request: " + std::move(why)); }

}  // namespace

Result<ProxiedRequest> proxied_request(std::string_view head, std::string_view authority) {
  // Requiring the blank line also means every search for CRLF below finds one.
  if (!head.ends_with("\r\n\r\n")) return fail(refused("the head does not end with a blank line"));
  // Dropping one CRLF of the blank line leaves every line, the last one included, ending in CRLF.
  head.remove_suffix(2);
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  // Lines were split on CRLF only, so a bare CR, LF or NUL left inside a line could be read
  // differently by the origin; any such byte refuses the whole head.
  for (auto line : lines)
    if (std::any_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
      return fail(refused("a line holds a stray line break"));

  std::string_view request_line = lines.front();
  std::size_t sp1 = request_line.find(' ');
  // Only two spaces are sought; a third space stays inside the version, which then fails the
  // version check.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return fail(refused("the request line does not read"));
  std::string_view method = request_line.substr(0, sp1);
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = request_line.substr(sp2 + 1);
  if (!is_token(method) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return fail(refused("the request line does not read"));
  if (method == "CONNECT") return fail(refused("no tunnels"));
  // Spaces, control bytes and DEL in the target are refused, so the rebuilt request line cannot
  // gain fields.
  if (std::any_of(target.begin(), target.end(), [](char c) { return c <= ' ' || c == 0x7f; }))
    return fail(refused("the target does not read"));
  std::string origin = "http://" + std::string(authority);
  // WebKit names a WebSocket's target ws://host:port/path to its proxy.
  std::string websocket_origin = "ws://" + std::string(authority);
  bool ws_target = target.starts_with(websocket_origin);
  if (!ws_target && !target.starts_with(origin)) return fail(refused("not for " + origin));
  std::string_view path = target.substr(ws_target ? websocket_origin.size() : origin.size());
  if (!path.empty() && path.front() != '/' && path.front() != '?') return fail(refused("not for " + origin));
  if (path.find('#') != std::string_view::npos) return fail(refused("the target does not read"));

  ProxiedRequest request;
  request.head.append(method).append(" ");
  // An empty path or a bare query gets a leading slash: "?x" goes on as "/?x".
  if (path.empty() || path.front() == '?') request.head.append("/");
  request.head.append(path).append(" ").append(version).append("\r\n");

  bool host_seen = false;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  bool upgrade = false;
  bool connection_upgrade = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return fail(refused("a header line does not read"));
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Proxy-Connection") || equals_ignoring_case(name, "Proxy-Authorization")) continue;
    if (equals_ignoring_case(name, "Upgrade")) {
      if (upgrade || !equals_ignoring_case(value, "websocket")) return fail(refused("no upgrades but to a WebSocket"));
      upgrade = true;
    } else if (equals_ignoring_case(name, "Connection")) {
      connection_upgrade = connection_upgrade || has_token(value, "upgrade");
    } else if (equals_ignoring_case(name, "Host")) {
      if (host_seen || !equals_ignoring_case(value, authority)) return fail(refused("the host is not " + origin));
      host_seen = true;
    } else if (equals_ignoring_case(name, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars must consume the whole trimmed value, so "+12" or "12a" is refused; a repeated
      // Content-Length passes only with the same number.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || (length && *length != n))
        return fail(refused("the content length does not read"));
      length = n;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
      if (chunked || !equals_ignoring_case(value, "chunked")) return fail(refused("a transfer coding other than chunked"));
      chunked = true;
    }
    request.head.append(line).append("\r\n");
  }
  if (!host_seen) return fail(refused("the host is not " + origin));
  // Both framings at once are refused rather than one being chosen, so the proxy and the origin
  // cannot disagree on where the body ends.
  if (chunked && length) return fail(refused("both a length and chunks"));
  if (upgrade || ws_target) {
    // A WebSocket's opening handshake, as RFC 6455 has it, and nothing else.
    if (!upgrade || !connection_upgrade || method != "GET" || version != "HTTP/1.1" || chunked || (length && *length))
      return fail(refused("not a WebSocket handshake"));
    request.websocket = true;
  }
  request.head.append("\r\n");
  // A Content-Length of 0 leaves Body::None, since no bytes follow the head.
  if (chunked) {
    request.body = ProxiedRequest::Body::Chunked;
  } else if (length && *length > 0) {
    request.body = ProxiedRequest::Body::Length;
    request.length = *length;
  }
  return request;
}

// used stops short of data.size() only when the trailer's blank line ends the body:
// "5\r\nhello\r\n0\r\n\r\nGET" returns 15, leaving "GET" for the next head.
std::optional<std::size_t> ChunkedBodyEnd::feed(std::string_view data) {
  std::size_t used = 0;
  while (used < data.size() && state_ != State::Done) {
    if (state_ == State::Data) {
      // Chunk data is skipped in bulk, as far as this call's bytes reach; left_ carries the rest
      // into the next call.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, data.size() - used));
      used += n;
      left_ -= n;
      if (left_ == 0) state_ = State::DataEnd;
      continue;
    }
    char c = data[used++];
    if (c != '\n') {
      if (line_.size() >= kMaxLine) return std::nullopt;
      line_.push_back(c);
      continue;
    }
    // Every framing line must end in CRLF; a bare LF breaks the framing.
    if (line_.empty() || line_.back() != '\r') return std::nullopt;
    line_.pop_back();
    std::string line = std::move(line_);
    // A moved-from string has unspecified contents, so line_ is cleared before it collects the
    // next line.
    line_.clear();
    switch (state_) {
      case State::Size: {
        // Chunk extensions after ';' are ignored and the size is hex: "1a;x=y" gives 26, and a
        // size over 64 bits fails from_chars.
        std::string_view size = std::string_view(line).substr(0, line.find(';'));
        size = trim(size);
        auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), left_, 16);
        if (size.empty() || ec != std::errc() || end != size.data() + size.size()) return std::nullopt;
        // A zero size is the last chunk; trailer lines are then read and dropped until an empty
        // one.
        state_ = left_ == 0 ? State::Trailer : State::Data;
        break;
      }
      case State::DataEnd:
        if (!line.empty()) return std::nullopt;
        state_ = State::Size;
        break;
      case State::Trailer:
        if (line.empty()) state_ = State::Done;
        break;
      case State::Data:
      case State::Done: break;
    }
  }
  return used;
}

}  // namespace quor
