#include "registry/key_expiry.h"

#include <cstdio>

namespace quor {

bool key_has_expired(const std::optional<UtcTime>& expires, const Clock& clock) {
  return expires.has_value() && clock.now() > *expires;
}

std::string format_expiry_time(UtcTime t) {
  CivilTime c = to_civil(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    if (t.nanos % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1000000);
    } else if (t.nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out + " UTC";
}

}  // namespace quor
