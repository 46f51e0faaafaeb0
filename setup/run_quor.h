#pragma once
// Running the gateway's command-line front end and collecting what it says.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

struct QuorResult {
  // The exit status; 1 when nothing ran or a signal ended it.
  int32_t status = 1;
  std::string output;  // standard output, trimmed
  std::string error;   // standard error, trimmed, or why nothing ran
};

inline constexpr const char* kQuorNotFound = "quor binary not found";

// Runs the first candidate that is an executable file with `args`, our
// environment and standard input, and waits for it. Both output streams are
// read while it runs, so a chatty front end can never stall on a full pipe.
// A stream that is not UTF-8 counts as empty; both are trimmed of white space.
QuorResult run_quor(const std::vector<std::string>& args, const std::vector<std::string>& candidates);

}  // namespace quor
