#pragma once
// The expiry rule shared by both signature verifiers, and how an expiry is
// written in their messages.

#include <optional>
#include <string>

#include "base/time.h"

namespace quor {

// A key expires strictly after its expiry: the expiry instant itself still passes.
bool key_has_expired(const std::optional<UtcTime>& expires, const Clock& clock);

// "YYYY-MM-DD HH:MM:SS UTC", with ".fff", ".ffffff" or ".fffffffff" after the
// seconds when the time has a fraction (the fewest digits that show it exactly).
std::string format_expiry_time(UtcTime t);

}  // namespace quor
