/*
 * Reads the JSON of the two signature files into SkillSignature and HybridSignature records. Each
 * record is described by a RecordShape holding field names, required flags and a per-index field
 * reader. read_record walks the parsed document against that shape, accepting either an object
 * keyed by field name or an array in field order. The small readers each turn one JSON value into
 * a byte, a byte list, a 32-byte digest, a time, a level or a string. Every failure becomes a
 * one-line message that names the field.
 */
#include "registry/signature_files.h"

#include <array>

#include "base/json.h"

namespace quor {
namespace {

template <class T>
using ReadResult = Result<T, std::string>;

std::string invalid_type(const Json& value, std::string_view expected, std::string_view field) {
  return "invalid type: " + json_unexpected_text(value) + ", expected " + std::string(expected) + " for field `" +
         std::string(field) + "`";
}

// Only an unsigned integer up to 255 is accepted. 256, or any Int-typed value, gets the
// invalid-value wording; strings and other types get the invalid-type wording.
ReadResult<uint8_t> read_byte(const Json& value, std::string_view field) {
  if (value.type() == Json::Type::UInt) {
    if (value.as_uint() <= 255) return static_cast<uint8_t>(value.as_uint());
    return fail("invalid value: " + json_unexpected_text(value) + ", expected u8 for field `" + std::string(field) +
                "`");
  }
  if (value.type() == Json::Type::Int)
    return fail("invalid value: " + json_unexpected_text(value) + ", expected u8 for field `" + std::string(field) +
                "`");
  return fail(invalid_type(value, "u8", field));
}

// Any length is accepted, the empty array included. The first bad element stops the read, and its
// message is returned.
ReadResult<std::vector<uint8_t>> read_bytes(const Json& value, std::string_view field) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence", field));
  std::vector<uint8_t> out;
  out.reserve(value.as_array().size());
  for (const Json& element : value.as_array()) {
    auto byte = read_byte(element, field);
    if (!byte) return fail(std::move(byte).error());
    out.push_back(*byte);
  }
  return out;
}

// JSON null gives none; any other value must be a byte array.
ReadResult<std::optional<std::vector<uint8_t>>> read_optional_bytes(const Json& value, std::string_view field) {
  if (value.is_null()) return std::optional<std::vector<uint8_t>>();
  auto bytes = read_bytes(value, field);
  if (!bytes) return fail(std::move(bytes).error());
  return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

ReadResult<std::array<uint8_t, 32>> read_digest(const Json& value, std::string_view field) {
  if (!value.is_array()) return fail(invalid_type(value, "an array of length 32", field));
  const JsonArray& elements = value.as_array();
  // Exactly 32 elements are required. A 31-element array gives "invalid length 31, expected an
  // array of length 32 ...".
  if (elements.size() != 32)
    return fail("invalid length " + std::to_string(elements.size()) + ", expected an array of length 32 for field `" +
                std::string(field) + "`");
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    auto byte = read_byte(elements[i], field);
    if (!byte) return fail(std::move(byte).error());
    out[i] = *byte;
  }
  return out;
}

ReadResult<UtcTime> read_time(const Json& value, std::string_view field) {
  // A non-string is a type error, while a string that is not RFC 3339 is a value error that quotes
  // the text.
  if (!value.is_string()) return fail(invalid_type(value, "an RFC 3339 date-time string", field));
  auto time = parse_rfc3339(value.as_string());
  if (!time)
    return fail("invalid value: " + json_unexpected_text(value) + ", expected an RFC 3339 date-time for field `" +
                std::string(field) + "`");
  return *time;
}

ReadResult<std::optional<UtcTime>> read_optional_time(const Json& value, std::string_view field) {
  if (value.is_null()) return std::optional<UtcTime>();
  auto time = read_time(value, field);
  if (!time) return fail(std::move(time).error());
  return std::optional<UtcTime>(*time);
}

// The classical file's expiry: null, a date-time, and nothing else.
ReadResult<std::optional<UtcTime>> read_maybe_expires(const Json& value) {
  // Unlike read_optional_time, a wrong type and an unparsable date give the same message, and that
  // message names no field.
  if (value.is_null()) return std::optional<UtcTime>();
  if (value.is_string())
    if (auto time = parse_rfc3339(value.as_string())) return std::optional<UtcTime>(*time);
  return fail(std::string("data did not match any variant of untagged enum MaybeExpires"));
}

ReadResult<SecurityLevel> level_by_name(std::string_view name) {
  // Matches the exact names from security_level_json_name, so "Hybrid3" or "HYBRID3" is an unknown
  // variant.
  for (SecurityLevel level : {SecurityLevel::Classical, SecurityLevel::Hybrid3, SecurityLevel::Hybrid5})
    if (security_level_json_name(level) == name) return level;
  return fail("unknown variant `" + std::string(name) + "`, expected one of `classical`, `hybrid3`, `hybrid5`");
}

// A name, or an object whose one key is the name and whose value is null.
ReadResult<SecurityLevel> read_level(const Json& value) {
  // The map form checks the name first, then the value. {"hybrid5": null} gives Hybrid5,
  // {"hybrid5": {}} fails as not a unit, and {} fails as a map with 0 entries.
  if (value.is_string()) return level_by_name(value.as_string());
  if (!value.is_object()) return fail(invalid_type(value, "variant identifier", "level"));
  const JsonObject& members = value.as_object();
  if (members.size() != 1)
    return fail("invalid value: map with " + std::to_string(members.size()) +
                " entries, expected map with a single key for field `level`");
  auto level = level_by_name(members.front().first);
  if (!level) return level;
  if (!members.front().second.is_null()) return fail(invalid_type(members.front().second, "unit", "level"));
  return level;
}

ReadResult<std::string> read_string(const Json& value, std::string_view field) {
  if (!value.is_string()) return fail(invalid_type(value, "a string", field));
  return value.as_string();
}

template <class T, class U>
ReadResult<bool> assign(ReadResult<U>&& read, T& slot) {
  if (!read) return fail(std::move(read).error());
  slot = std::move(*read);
  return true;
}

// The shape of one record: its fields in declaration order, which of them are
// required, and how to read field i into the record.
template <class Record, size_t N>
struct RecordShape {
  std::string_view struct_name;
  std::array<std::string_view, N> fields;
  // Parallel to fields: required[i] belongs to fields[i].
  std::array<bool, N> required;
  // The index passed here is the position in fields, so each reader's switch must list its cases
  // in the same order.
  ReadResult<bool> (*read_field)(Record&, size_t, const Json&);
};

template <class Record, size_t N>
ReadResult<Record> read_record(std::string_view text, const RecordShape<Record, N>& shape) {
  auto document = parse_json(text);
  if (!document) return fail(document.error().to_string());
  const Json& root = *document;
  // The record starts default-constructed, so optional fields that are never read stay none.
  Record record;
  if (root.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : root.as_object()) {
      size_t index = 0;
      while (index < N && shape.fields[index] != key) ++index;
      if (index == N) continue;  // keys of no field are skipped
      // Only known fields are checked for repeats; an unknown key may appear any number of times.
      if (seen[index]) return fail("duplicate field `" + key + "`");
      seen[index] = true;
      auto read = shape.read_field(record, index, value);
      if (!read) return fail(std::move(read).error());
    }
    // Missing fields are checked after the walk. A bad value anywhere is therefore reported before
    // a missing field, and among missing fields the first in field order wins.
    for (size_t i = 0; i < N; ++i)
      if (shape.required[i] && !seen[i]) return fail("missing field `" + std::string(shape.fields[i]) + "`");
    return record;
  }
  if (root.is_array()) {
    const JsonArray& elements = root.as_array();
    for (size_t i = 0; i < N; ++i) {
      // A short array is allowed only while the omitted fields are optional. A hybrid array of 5
      // elements skips pq_sig and pq_key, then fails at signed_at with "invalid length 7, expected
      // struct HybridSignature with 10 elements".
      if (i >= elements.size()) {
        if (!shape.required[i]) continue;  // stays none
        return fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(shape.struct_name) +
                    " with " + std::to_string(N) + " elements");
      }
      auto read = shape.read_field(record, i, elements[i]);
      if (!read) return fail(std::move(read).error());
    }
    // Extra elements are judged only after all N fields have been read, so a bad field value is
    // reported ahead of the excess length.
    if (elements.size() > N)
      return fail("invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array");
    return record;
  }
  return fail("invalid type: " + json_unexpected_text(root) + ", expected struct " + std::string(shape.struct_name));
}

// Case numbers follow kSkillShape.fields; default stands for index 4, key_expires.
ReadResult<bool> read_skill_field(SkillSignature& s, size_t index, const Json& v) {
  switch (index) {
    case 0: return assign(read_digest(v, "skill_hash"), s.skill_hash);
    case 1: return assign(read_bytes(v, "signature"), s.signature);
    case 2: return assign(read_bytes(v, "publisher_key"), s.publisher_key);
    case 3: return assign(read_time(v, "signed_at"), s.signed_at);
    default: return assign(read_maybe_expires(v), s.key_expires);
  }
}

// Case numbers follow kHybridShape.fields; default stands for index 9, publisher.
ReadResult<bool> read_hybrid_field(HybridSignature& s, size_t index, const Json& v) {
  switch (index) {
    case 0: return assign(read_level(v), s.level);
    case 1: return assign(read_digest(v, "skill_hash"), s.skill_hash);
    case 2: return assign(read_digest(v, "skill_hash_sha3"), s.skill_hash_sha3);
    case 3: return assign(read_bytes(v, "classical_sig"), s.classical_sig);
    case 4: return assign(read_bytes(v, "classical_key"), s.classical_key);
    case 5: return assign(read_optional_bytes(v, "pq_sig"), s.pq_sig);
    case 6: return assign(read_optional_bytes(v, "pq_key"), s.pq_key);
    case 7: return assign(read_time(v, "signed_at"), s.signed_at);
    case 8: return assign(read_optional_time(v, "key_expires"), s.key_expires);
    default: return assign(read_string(v, "publisher"), s.publisher);
  }
}

// Only key_expires may be omitted.
const RecordShape<SkillSignature, 5> kSkillShape = {
    "SkillSignature",
    {"skill_hash", "signature", "publisher_key", "signed_at", "key_expires"},
    {true, true, true, true, false},
    read_skill_field,
};

// Only pq_sig, pq_key and key_expires may be omitted. The two post-quantum fields are read
// independently, so one may be present without the other.
const RecordShape<HybridSignature, 10> kHybridShape = {
    "HybridSignature",
    {"level", "skill_hash", "skill_hash_sha3", "classical_sig", "classical_key", "pq_sig", "pq_key", "signed_at",
     "key_expires", "publisher"},
    {true, true, true, true, true, false, false, true, false, true},
    read_hybrid_field,
};

}  // namespace

Result<SkillSignature, std::string> parse_skill_signature(std::string_view text) {
  return read_record(text, kSkillShape);
}

Result<HybridSignature, std::string> parse_hybrid_signature(std::string_view text) {
  return read_record(text, kHybridShape);
}

}  // namespace quor
