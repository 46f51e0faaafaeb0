/*
 * Key expiry test and its display form: an absent expiry never expires, and the exact expiry
 * instant still passes.
 */
#include "registry/key_expiry.h"

namespace quor {

bool key_has_expired(const std::optional<UtcTime>& expires, const Clock& clock) {
  return expires.has_value() && clock.now() > *expires;
}

std::string format_expiry_time(UtcTime t) { return format_date_time(t, ' ') + " UTC"; }

}  // namespace quor
