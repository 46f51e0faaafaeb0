#pragma once
// The gateway's status and version answers as the tray reads them, and the
// reading rules for an answer: the body after the first blank line, one JSON
// object (or an array of the values in field order), strict field types, no
// field twice, nothing after it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quor {

struct ProtectionStatus {
  std::string status;
  std::uint64_t tools_total = 0;
  std::uint64_t tools_protected = 0;
  std::uint64_t local_protected = 0;
  std::uint64_t remote_protected = 0;
  std::uint64_t total_calls = 0;
  std::uint64_t blocked_calls = 0;
  std::uint64_t nonshim_total = 0;
  std::uint64_t nonshim_tem_on = 0;
  // Set by the poller: true only when the whole exchange and reading succeeded.
  bool reachable = false;

  friend bool operator==(const ProtectionStatus&, const ProtectionStatus&) = default;
};

struct VersionInfo {
  bool out_of_date = false;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// The body of a whole answer: the bytes read as UTF-8 (invalid sequences become
// U+FFFD), the text after the first CR LF CR LF, else after the first LF LF,
// else nothing; white space trimmed from both ends.
std::string answer_body(std::string_view answer);

// The body read as one record. `reachable` keeps the value the body gave.
Result<ProtectionStatus> read_protection_status(std::string_view body);
Result<VersionInfo> read_version_info(std::string_view body);

}  // namespace quor
