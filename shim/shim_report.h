#pragma once
// The shim's reports to the daemon and its capture question. None of them
// ever stops relaying.

#include <optional>
#include <string>
#include <string_view>

#include "shim/shim_state.h"

namespace quor {

// Extends the in-memory trail and, when connected, sends the Audit message
// and waits (bounded) for the daemon's reply.
void report_to_daemon(ShimState& state, std::string_view method, const std::optional<std::string>& tool,
                      std::string_view gate, std::string_view verdict, std::optional<double> latency_ms);

// Whether the caller's arguments are captured, by the current configuration;
// never without a capture store.
bool capture_enabled_now(ShimState& state);

}  // namespace quor
