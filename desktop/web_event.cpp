#include "desktop/web_event.h"

#include <cmath>

#include "base/utf8.h"

namespace quor {

namespace {

bool writable(const Json& value) {
  switch (value.type()) {
    case Json::Type::Float: return std::isfinite(value.as_double());
    case Json::Type::String: return is_valid_utf8(value.as_string());
    case Json::Type::Array:
      for (const Json& item : value.as_array())
        if (!writable(item)) return false;
      return true;
    case Json::Type::Object:
      for (const auto& [key, item] : value.as_object())
        if (!is_valid_utf8(key) || !writable(item)) return false;
      return true;
    default: return true;
  }
}

}  // namespace

std::optional<std::string> eventScript(std::string_view event, const Json& detail) {
  if (!writable(detail)) return std::nullopt;
  std::string script = "window.dispatchEvent(new CustomEvent('";
  script.append(event);
  script.append("', {detail: ");
  append_json(script, detail);
  script.append("}))");
  return script;
}

}  // namespace quor
