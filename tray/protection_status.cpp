/*
 * Reads the gateway's status and version answers: answer_body cuts the body out of a whole answer,
 * then read_protection_status or read_version_info parse it as JSON and pick its fields through a
 * fixed table of names and kinds. pick_fields maps an object's keys, or an array's positions, onto
 * the table's slots, stops at the first duplicate or wrongly typed field, and leaves null for a
 * field the body does not give. The readers then turn each slot into a record member, with 0 for
 * an absent count and false for an absent flag. The parsed document lives in the reader while this
 * happens, because the slots point into it.
 */
#include "tray/protection_status.h"

#include <array>
#include <optional>
#include <span>

#include "base/json.h"
#include "base/utf8.h"

namespace quor {
namespace {

enum class Kind { Text, Count, Flag };

struct Field {
  std::string_view name;
  Kind kind;
};

// The order is fixed: read_protection_status reads the values by position (v[0] is status, v[9] is
// reachable), and an array body gives its values in this order.
constexpr std::array<Field, 10> kStatusFields{{
    {"status", Kind::Text},
    {"tools_total", Kind::Count},
    {"tools_protected", Kind::Count},
    {"local_protected", Kind::Count},
    {"remote_protected", Kind::Count},
    {"total_calls", Kind::Count},
    {"blocked_calls", Kind::Count},
    {"nonshim_total", Kind::Count},
    {"nonshim_tem_on", Kind::Count},
    {"reachable", Kind::Flag},
}};

constexpr std::array<Field, 1> kVersionFields{{{"out_of_date", Kind::Flag}}};

bool has_kind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::Text: return value.is_string();
    // Negative integers are held apart, fractions and exponent forms are floats.
    case Kind::Count: return value.type() == Json::Type::UInt;
    case Kind::Flag: return value.is_bool();
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

// The value of each field, or null when the body leaves it out.
Result<std::vector<const Json*>> pick_fields(const Json& doc, std::span<const Field> fields) {
  // One slot per field, null until given; a non-null slot is how take spots the same field given
  // twice.
  std::vector<const Json*> values(fields.size(), nullptr);
  auto take = [&](size_t i, const Json& value) -> Status {
    if (values[i] != nullptr) return fail(Error("duplicate field `" + std::string(fields[i].name) + "`"));
    if (!has_kind(value, fields[i].kind))
      return fail(Error("invalid type for `" + std::string(fields[i].name) + "`: " + json_unexpected_text(value)));
    values[i] = &value;
    return {};
  };
  if (doc.is_array()) {
    const auto& items = doc.as_array();
    // A shorter array leaves the remaining slots null, e.g. ["running", 4] gives status and
    // tools_total only.
    if (items.size() > fields.size()) return fail(Error("too many values"));
    for (size_t i = 0; i < items.size(); ++i)
      if (auto s = take(i, items[i]); !s) return fail(s.error());
    return values;
  }
  if (!doc.is_object()) return fail(Error("not an object: " + json_unexpected_text(doc)));
  // Keys not in the table are passed over, so a version answer may also carry status fields and a
  // status answer may carry extra keys.
  for (const auto& [key, value] : doc.as_object()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].name) continue;
      if (auto s = take(i, value); !s) return fail(s.error());
      break;
    }
  }
  return values;
}

// doc is filled through the reference because the returned pointers point into it; the caller
// keeps it alive while reading them.
Result<std::vector<const Json*>> read_fields(std::string_view body, std::span<const Field> fields, Json& doc) {
  auto parsed = parse_json(body);
  if (!parsed) return fail(Error(parsed.error().to_string()));
  doc = std::move(*parsed);
  return pick_fields(doc, fields);
}

// has_kind let only UInt values and booleans into these slots, so the conversions match the stored
// type.
std::uint64_t count(const Json* value) { return value ? value->as_uint() : 0; }
bool flag(const Json* value) { return value ? value->as_bool() : false; }

}  // namespace

std::string answer_body(std::string_view answer) {
  std::string text = utf8_lossy(answer);
  std::string_view view(text);
  std::string_view body;
  // CR LF CR LF is looked for first. With neither separator, body stays empty and the reading that
  // follows fails.
  if (auto at = view.find("\r\n\r\n"); at != std::string_view::npos) {
    body = view.substr(at + 4);
  } else if (at = view.find("\n\n"); at != std::string_view::npos) {
    body = view.substr(at + 2);
  }
  return std::string(trim_unicode_white_space(body));
}

Result<ProtectionStatus> read_protection_status(std::string_view body) {
  Json doc;
  auto fields = read_fields(body, kStatusFields, doc);
  if (!fields) return fail(std::move(fields).error());
  const auto& v = *fields;
  ProtectionStatus s;
  if (v[0]) s.status = v[0]->as_string();
  s.tools_total = count(v[1]);
  s.tools_protected = count(v[2]);
  s.local_protected = count(v[3]);
  s.remote_protected = count(v[4]);
  s.total_calls = count(v[5]);
  s.blocked_calls = count(v[6]);
  s.nonshim_total = count(v[7]);
  s.nonshim_tem_on = count(v[8]);
  s.reachable = flag(v[9]);
  return s;
}

Result<VersionInfo> read_version_info(std::string_view body) {
  Json doc;
  auto fields = read_fields(body, kVersionFields, doc);
  if (!fields) return fail(std::move(fields).error());
  // A version answer without out_of_date reads as not out of date.
  return VersionInfo{flag((*fields)[0])};
}

}  // namespace quor
