#pragma once
// The shim's in-memory, hash-chained trail of the requests it audits. Each
// recorded event also becomes the Audit message reported to the daemon.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "ipc/protocol.h"

namespace quor {

struct AuditLogEntry {
  std::string method;
  std::optional<std::string> tool_name;
  std::string gate;
  std::string verdict;
  std::string timestamp;
  std::string hash;
  friend bool operator==(const AuditLogEntry&, const AuditLogEntry&) = default;
};

// Nothing reads the trail back, so a long session keeps only the chain head
// and a short window of recent entries instead of every entry.
inline constexpr size_t kAuditLogWindow = 64;

class AuditLog {
 public:
  explicit AuditLog(std::string server_id, const Clock& clock = SystemClock::instance())
      : server_id_(std::move(server_id)), clock_(&clock) {}

  const std::string& server_id() const { return server_id_; }
  // Hash of the latest entry; 64 "0" characters before the first.
  const std::string& last_hash() const { return last_hash_; }
  // The most recent entries, oldest first, at most kAuditLogWindow of them.
  const std::deque<AuditLogEntry>& entries() const { return entries_; }
  // Every entry recorded since creation.
  uint64_t recorded() const { return recorded_; }

 private:
  friend IpcMessage record_audit_event(AuditLog& log, std::string_view method,
                                       std::optional<std::string_view> tool_name, std::string_view gate,
                                       std::string_view verdict, std::optional<double> latency_ms);

  std::string server_id_;
  const Clock* clock_;
  std::string last_hash_ = std::string(64, '0');
  std::deque<AuditLogEntry> entries_;
  uint64_t recorded_ = 0;
};

// Stamps the event with the clock's time, extends the chain and returns the
// Audit message to report. latency_ms goes only into the message. Never fails.
IpcMessage record_audit_event(AuditLog& log, std::string_view method, std::optional<std::string_view> tool_name,
                              std::string_view gate, std::string_view verdict, std::optional<double> latency_ms);

}  // namespace quor
