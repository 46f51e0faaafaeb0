#pragma once
// Origins of web addresses, for the web views' navigation rule and the message
// handlers' origin check.
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// "scheme://host:port" of an http or https URI, scheme and host in lower case
// and the port always written (80 and 443 when the URI names none). None for
// every other scheme (about:, data:, file:, blob:) and for text that is not
// such a URI.
std::optional<std::string> web_origin(std::string_view uri);

// Whether `uri` has exactly the origin of `origin_uri`; false when either has none.
bool same_web_origin(std::string_view uri, std::string_view origin_uri);

}  // namespace quor
