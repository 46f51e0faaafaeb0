#include "desktop/web_origin.h"

#include <cctype>

namespace quor {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool host_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> web_origin(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = lower(uri.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // user:password@ in front of the host names nobody's origin.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    size_t port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    for (char c : host)
      if (!host_char(c)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;

  unsigned long number = scheme == "http" ? 80 : 443;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    number = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return std::nullopt;
  }
  return scheme + "://" + lower(host) + ":" + std::to_string(number);
}

bool same_web_origin(std::string_view uri, std::string_view origin_uri) {
  auto a = web_origin(uri);
  auto b = web_origin(origin_uri);
  return a && b && *a == *b;
}

}  // namespace quor
