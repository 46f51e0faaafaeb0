#pragma once
// The durable audit trail: one SQLite file per user, table `audit_chain`, each
// row hashed over its own content and the hash of the row before it. Several
// processes (the bridge and one shim per server) append to the same file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "types/audit_writer_wake.h"

struct sqlite3;

namespace quor {

// Numbered from 1; the stored text is the name.
enum class AuditEventType {
  SkillExec = 1,
  Firewall = 2,
  RateLimit = 3,
  Signing = 4,
  MemoryWrite = 5,
  Bridge = 6,
  Purge = 7,
  ConfigChange = 8,
  Lifecycle = 9,
};

// "skill_exec", "firewall", ..., "lifecycle".
std::string_view audit_event_type_name(AuditEventType type);

enum class AuditSeverity { Info = 0, Warn = 1 };

// "info" or "warn".
std::string_view audit_severity_name(AuditSeverity severity);

// 64 "0" characters: the previous hash of the first row of a chain.
inline constexpr std::string_view kAuditGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// One appended row.
struct AuditEntry {
  int64_t id = 0;
  UtcTime timestamp;
  AuditEventType event_type = AuditEventType::SkillExec;
  AuditSeverity severity = AuditSeverity::Info;
  std::optional<std::string> user_id;  // always absent
  std::optional<std::string> channel;  // always absent
  Json details;
  std::string hash;
  std::string previous_hash;
};

class AuditError {
 public:
  // An SQLite failure (extended result code and SQLite's message, when it gave
  // one), or a path SQLite cannot take because it holds a NUL byte (code 0).
  struct Database {
    int code = 0;
    std::optional<std::string> message;
  };
  struct TamperDetected {
    int64_t id = 0;
    std::string expected;
    std::string actual;
  };
  struct InvalidEventType {
    std::string text;
  };
  struct Serialization {
    std::string message;
  };
  using Variant = std::variant<Database, TamperDetected, InvalidEventType, Serialization>;

  AuditError() = default;
  template <class Payload>
    requires std::is_constructible_v<Variant, Payload&&>
  AuditError(Payload&& payload) : v_(std::forward<Payload>(payload)) {}  // NOLINT

  const Variant& variant() const { return v_; }
  bool is_database() const { return std::holds_alternative<Database>(v_); }
  bool is_serialization() const { return std::holds_alternative<Serialization>(v_); }
  // SQLite's extended result code of a Database error, else 0.
  int sqlite_code() const;

  // Display text: "database error: ...", "chain integrity violation at entry
  // {id}: expected {expected}, got {actual}", "invalid event type: ...",
  // "serialization error: ...".
  std::string to_string() const;
  // Variant name and payload, e.g. TamperDetected { id: 3, expected: "..", actual: ".." }.
  std::string debug_string() const;
  // For the project's error reports: the display text as the message.
  Error to_error() const { return Error(to_string()); }

 private:
  Variant v_{Database{}};
};

class AuditStore;

// Appends one row chained to the row with the highest id. The read of that
// hash and the insert run in one immediate write transaction, so concurrent
// writers in other processes never fork the chain. `details` is stored as
// compact JSON with sorted keys and moved into the returned entry.
[[nodiscard]] Result<AuditEntry, AuditError> append_audit_entry(AuditStore& store, AuditEventType event_type,
                                                                AuditSeverity severity, Json details,
                                                                const Clock& clock = SystemClock::instance());

// One connection to the audit database. A process opens one and shares it
// (std::shared_ptr); appends on it are serialised by an internal mutex, so
// sharing it between threads is safe.
class AuditStore {
 public:
  // Takes over an open connection; closes it when the last owner lets go.
  explicit AuditStore(sqlite3* db);
  ~AuditStore();
  AuditStore(const AuditStore&) = delete;
  AuditStore& operator=(const AuditStore&) = delete;

  // How a writer waits while another holds the database's write lock, up to
  // the busy time-out: woken by the other writers' commits through `wake`
  // where there is one, else in short sleeps.
  struct BusyWait {
    std::unique_ptr<AuditWriterWake> wake;
    uint32_t seen = 0;  // the wake generation before the last try
    std::chrono::steady_clock::time_point since;
    uint32_t jitter = 0;
  };

 private:
  friend Result<std::shared_ptr<AuditStore>, AuditError> open_audit_store(const std::string&);
  friend Result<AuditEntry, AuditError> append_audit_entry(AuditStore&, AuditEventType, AuditSeverity, Json,
                                                           const Clock&);
  sqlite3* db_;
  std::mutex mutex_;
  BusyWait busy_;
};

// Opens (creating the file, never a directory) the database at `path`: WAL,
// synchronous FULL, busy time-out 5000 ms, the table and its four indexes.
// Beside it "<path>-wake" lets its writers wake each other (AuditWriterWake).
[[nodiscard]] Result<std::shared_ptr<AuditStore>, AuditError> open_audit_store(const std::string& path);

// The same with the severity as a warn flag (false: info).
[[nodiscard]] inline Result<AuditEntry, AuditError> append_audit_entry(AuditStore& store, AuditEventType event_type,
                                                                       bool warn, Json details,
                                                                       const Clock& clock = SystemClock::instance()) {
  return append_audit_entry(store, event_type, warn ? AuditSeverity::Warn : AuditSeverity::Info, std::move(details),
                            clock);
}

// The details text as stored: compact JSON, object members sorted bytewise.
// Fails for values JSON cannot carry faithfully (non-finite numbers, text that
// is not UTF-8, an object with a repeated member name).
[[nodiscard]] Result<std::string, AuditError> audit_details_text(const Json& details);

// SHA-256 hex of "timestamp|event_type|details|previous_hash".
std::string audit_row_hash(std::string_view timestamp, std::string_view event_type, std::string_view details,
                           std::string_view previous_hash);

}  // namespace quor
