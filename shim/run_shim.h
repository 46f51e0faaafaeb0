#pragma once
// The shim's start-up, relay and ending.

#include <string>
#include <vector>

#include "base/error.h"

namespace quor {

inline constexpr const char* kShimUsage = "[quor] usage: quor-shim <command> [args...]\n";

// `args` are the program's arguments, its own name first. Returns the exit
// status: 1 after the usage line, the child's status when the child ended, 0
// for the other endings. An error (the child cannot start, a write fails) is
// reported by the caller as "Error: ..." with status 1.
Result<int> run_shim(const std::vector<std::string>& args);

}  // namespace quor
