#pragma once
// The shim's gate: what happens to each line of the agent and of the server.

#include <string_view>

#include "base/error.h"
#include "gate/line_writers.h"
#include "shim/shim_state.h"

namespace quor {

// Decides, reports, audits, captures, and answers or forwards one agent line.
Status handle_agent_line(ShimState& state, std::string_view line, const LineWriters& out);

// Matches a response to a remembered call, reports, audits and captures it,
// then forwards the line to the agent unchanged.
Status handle_server_line(ShimState& state, std::string_view line, const LineWriters& out);

}  // namespace quor
