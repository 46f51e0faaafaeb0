// Names, error texts and the details text of the audit store.

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/utf8.h"
#include "types/audit_store.h"

namespace quor {

std::string_view audit_event_type_name(AuditEventType type) {
  switch (type) {
    case AuditEventType::SkillExec: return "skill_exec";
    case AuditEventType::Firewall: return "firewall";
    case AuditEventType::RateLimit: return "rate_limit";
    case AuditEventType::Signing: return "signing";
    case AuditEventType::MemoryWrite: return "memory_write";
    case AuditEventType::Bridge: return "bridge";
    case AuditEventType::Purge: return "purge";
    case AuditEventType::ConfigChange: return "config_change";
    case AuditEventType::Lifecycle: return "lifecycle";
  }
  // Reached only for a value outside the enumerators, such as a cast 0 or 10.
  return "unknown";
}

std::string_view audit_severity_name(AuditSeverity severity) {
  // Any value other than Warn reads as "info".
  return severity == AuditSeverity::Warn ? "warn" : "info";
}

int AuditError::sqlite_code() const {
  // Also 0 for the Database error made for a path holding a NUL byte.
  if (const auto* db = std::get_if<Database>(&v_)) return db->code;
  return 0;
}

std::string AuditError::to_string() const {
  struct Visitor {
    std::string operator()(const Database& e) const {
      if (e.message) return "database error: " + *e.message;
      // Without SQLite's own message, the text comes from the result code alone.
      return std::string("database error: ") + sqlite3_errstr(e.code);
    }
    std::string operator()(const TamperDetected& e) const {
      return "chain integrity violation at entry " + std::to_string(e.id) + ": expected " + e.expected + ", got " +
             e.actual;
    }
    std::string operator()(const InvalidEventType& e) const { return "invalid event type: " + e.text; }
    std::string operator()(const Serialization& e) const { return "serialization error: " + e.message; }
  };
  return std::visit(Visitor{}, v_);
}

std::string AuditError::debug_string() const {
  // Payload text is shown quoted and escaped as a JSON string, so control characters or quotes in
  // it cannot break the debug line.
  auto quoted = [](const std::string& s) {
    std::string out;
    append_json_string(out, s);
    return out;
  };
  struct Visitor {
    // A local struct cannot capture, so the visitor carries its own copy of the lambda.
    decltype(quoted) q;
    std::string operator()(const Database& e) const {
      return "Database { code: " + std::to_string(e.code) + ", message: " + (e.message ? q(*e.message) : "None") +
             " }";
    }
    std::string operator()(const TamperDetected& e) const {
      return "TamperDetected { id: " + std::to_string(e.id) + ", expected: " + q(e.expected) +
             ", actual: " + q(e.actual) + " }";
    }
    std::string operator()(const InvalidEventType& e) const { return "InvalidEventType(" + q(e.text) + ")"; }
    std::string operator()(const Serialization& e) const { return "Serialization(" + q(e.message) + ")"; }
  };
  return std::visit(Visitor{quoted}, v_);
}

namespace {

// What a generic map of JSON values can hold: finite numbers, UTF-8 text and
// unique member names. Anything else would store details that read back as
// something else than what was audited.
std::optional<std::string> unwritable(const Json& v) {
  // Returns the first reason found, walking arrays and objects depth first; nullopt means the
  // whole value can be written.
  switch (v.type()) {
    case Json::Type::Float:
      if (!std::isfinite(v.as_double())) return "number is not finite";
      return std::nullopt;
    case Json::Type::String:
      // A lone surrogate read from an agent's line is written as its escape.
      if (!is_generalized_utf8(v.as_string())) return "string is not valid UTF-8";
      return std::nullopt;
    case Json::Type::Array:
      for (const auto& item : v.as_array())
        if (auto why = unwritable(item)) return why;
      return std::nullopt;
    case Json::Type::Object: {
      // Views into the object's own keys, valid while `v` lives.
      std::vector<std::string_view> keys;
      for (const auto& [key, value] : v.as_object()) {
        if (!is_generalized_utf8(key)) return "key is not valid UTF-8";
        if (auto why = unwritable(value)) return why;
        keys.push_back(key);
      }
      // Sorting puts repeated names next to each other: keys b, a, b become a, b, b and
      // adjacent_find stops at the first b.
      std::sort(keys.begin(), keys.end());
      if (auto dup = std::adjacent_find(keys.begin(), keys.end()); dup != keys.end())
        return "duplicate key \"" + std::string(*dup) + "\"";
      return std::nullopt;
    }
    // Null, booleans and integers always pass.
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::string, AuditError> audit_details_text(const Json& details) {
  // The check runs first, so to_json never sees a value it would write unfaithfully. Sorted keys
  // make equal details give equal text and so an equal row hash.
  if (auto why = unwritable(details)) return fail(AuditError::Serialization{*why});
  return to_json(details, JsonWriteOptions{.pretty = false, .sort_keys = true});
}

}  // namespace quor
