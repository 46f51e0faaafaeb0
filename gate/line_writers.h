#pragma once
// Where a handled line goes: the server's input and the agent's output.

#include <functional>
#include <string_view>

#include "base/error.h"

namespace quor {

struct LineWriters {
  // Each write is whole; a failure ends the relay. Writes may be gathered.
  std::function<Status(std::string_view)> to_agent;
  std::function<Status(std::string_view)> to_server;
  // Sends what is gathered; called before a daemon exchange, an audit append
  // or a capture, which may take a while.
  std::function<Status()> flush = [] { return Status(); };
};

}  // namespace quor
