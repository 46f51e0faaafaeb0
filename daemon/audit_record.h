#pragma once
// One record of the daemon's audit chain, as buffered and written to the
// flush files.

#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct AuditRecord {
  std::string id;
  std::string timestamp;
  std::string server_id;
  std::string method;
  std::optional<std::string> tool_name;
  std::string gate;
  std::string verdict;
  std::string entry_hash;
  std::optional<double> latency_ms;
  // Not 0: this element stands for that many records that a full buffer had
  // to drop. Its entry_hash is the last dropped record's, on which the next
  // record chains, and its timestamp the daemon's time of the first drop; the
  // other fields are empty. It keeps a gap from reading as tampering.
  uint64_t records_dropped = 0;

  bool is_gap() const { return records_dropped != 0; }

  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

// Where every daemon chain starts.
inline const std::string kChainStart(64, '0');

// 16 lowercase hex digits of a random 64-bit value from a per-thread
// generator seeded by the operating system.
std::string random_record_id();

}  // namespace quor
