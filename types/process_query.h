#pragma once
// One column of one process from the system's process table, through the `ps`
// found on PATH.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// Runs `ps -o <field>= -p <pid>` and returns its output, decoded as UTF-8 with
// replacement and trimmed of white space; none when it is empty or `ps` could
// not be run.
std::optional<std::string> query_process_field(uint32_t pid, std::string_view field);

// A pid as `ps` prints it: optional "+", then ASCII digits only, at most
// 4294967295. Anything else is unusable.
std::optional<uint32_t> parse_pid(std::string_view text);

}  // namespace quor
