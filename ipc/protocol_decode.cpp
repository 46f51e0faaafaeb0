// Decoding of one request line in two stages: the text is read with the tag
// checked as soon as it appears (errors carry the reader's position), then the
// kept members are turned into the tagged variant (errors carry none).

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/json.h"
#include "ipc/protocol.h"

namespace quor {
namespace {

// Status has no fields to read. In object form its other members are never looked at, and in array
// form it must stand alone.
enum class Tag { Register, Audit, PolicyRequest, Status };

// String and U32 fields are required in object form. An OptionalString may be missing or null, and
// an OptionalFloat may be missing, null or any number.
enum class Kind { String, OptionalString, U32, OptionalFloat };

struct Field {
  std::string_view name;
  Kind kind;
};

// Each table's order is the element order of the array form and the slot index that build_message
// reads, so s[1] is pid for Register.
constexpr std::array<Field, 3> kRegisterFields{{
    {"server_id", Kind::String},
    {"pid", Kind::U32},
    {"session", Kind::String},
}};
constexpr std::array<Field, 7> kAuditFields{{
    {"server_id", Kind::String},
    {"method", Kind::String},
    {"tool_name", Kind::OptionalString},
    {"gate", Kind::String},
    {"verdict", Kind::String},
    {"timestamp", Kind::String},
    {"latency_ms", Kind::OptionalFloat},
}};
constexpr std::array<Field, 1> kPolicyRequestFields{{{"server_id", Kind::String}}};

// The Status case returns an empty span, so the array form of status accepts no element after its
// tag.
std::span<const Field> fields_of(Tag tag) {
  switch (tag) {
    case Tag::Register: return kRegisterFields;
    case Tag::Audit: return kAuditFields;
    case Tag::PolicyRequest: return kPolicyRequestFields;
    case Tag::Status: return {};
  }
  // Reached only for a value outside the enumeration.
  return {};
}

std::optional<Tag> tag_named(std::string_view name) {
  if (name == "register") return Tag::Register;
  if (name == "audit") return Tag::Audit;
  if (name == "policy_request") return Tag::PolicyRequest;
  if (name == "status") return Tag::Status;
  return std::nullopt;
}

// What stage 1 keeps: the tag and, untouched, the other members or elements.
struct ReadLine {
  Tag tag;
  // Says which of members and elements stage 1 filled; the other one stays empty.
  bool array_form = false;
  JsonObject members;
  JsonArray elements;
};

// A string is looked up by name. Any other value is first read whole at the given depth, so that
// the error can describe it.
Result<Tag, JsonError> read_tag(JsonReader& reader, size_t depth) {
  if (reader.peek() == '"') {
    auto name = reader.read_string();
    if (!name) return fail(std::move(name).error());
    if (auto tag = tag_named(*name)) return *tag;
    return fail(reader.error("unknown variant `" + *name +
                             "`, expected one of `register`, `audit`, `policy_request`, `status`"));
  }
  auto value = reader.read_value(depth);
  if (!value) return fail(std::move(value).error());
  return fail(reader.error("invalid type: " + json_unexpected_text(*value) + ", expected a variant name"));
}

// The tag may stand anywhere among the members, and only a second "type" fails here. Other keys,
// whether unknown or repeated, are kept in input order with their raw values for stage 2 to judge.
Result<ReadLine, JsonError> read_object(JsonReader& reader) {
  if (auto r = reader.enter(0); !r) return fail(std::move(r).error());
  reader.advance();
  std::optional<Tag> tag;
  JsonObject members;
  if (reader.peek() == '}') {
    reader.advance();
  } else {
    while (true) {
      int k = reader.peek();
      // A negative peek means the text has ended.
      if (k < 0) return fail(reader.error("EOF while parsing an object"));
      if (k != '"') return fail(reader.peek_error("key must be a string"));
      auto key = reader.read_string();
      if (!key) return fail(std::move(key).error());
      bool is_tag = *key == "type";
      if (is_tag && tag) return fail(reader.error("duplicate field `type`"));
      int colon = reader.peek();
      if (colon < 0) return fail(reader.error("EOF while parsing an object"));
      if (colon != ':') return fail(reader.peek_error("expected `:`"));
      reader.advance();
      if (is_tag) {
        auto t = read_tag(reader, 1);
        if (!t) return fail(std::move(t).error());
        tag = *t;
      } else {
        auto value = reader.read_value(1);
        if (!value) return fail(std::move(value).error());
        members.emplace_back(std::move(*key), std::move(*value));
      }
      int n = reader.peek();
      if (n == ',') {
        reader.advance();
        // A comma must be followed by another member, so {"type":"status",} fails with trailing
        // comma.
        if (reader.peek() == '}') return fail(reader.peek_error("trailing comma"));
        continue;
      }
      if (n == '}') {
        reader.advance();
        break;
      }
      if (n < 0) return fail(reader.error("EOF while parsing an object"));
      return fail(reader.peek_error("expected `,` or `}`"));
    }
  }
  // This is checked only after the whole object is read, so {} and an object lacking "type" both
  // end here.
  if (!tag) return fail(reader.error("missing field `type`"));
  return ReadLine{*tag, false, std::move(members), {}};
}

// The array form puts the tag first and the field values after it, in table order. [] fails as a
// missing `type`.
Result<ReadLine, JsonError> read_array(JsonReader& reader) {
  if (auto r = reader.enter(0); !r) return fail(std::move(r).error());
  reader.advance();
  if (reader.peek() == ']') {
    reader.advance();
    return fail(reader.error("missing field `type`"));
  }
  auto tag = read_tag(reader, 1);
  if (!tag) return fail(std::move(tag).error());
  JsonArray elements;
  // Each element after the tag must be preceded by a comma, so ["status" "x"] fails with expected
  // `,` or `]`.
  while (true) {
    int n = reader.peek();
    if (n == ']') {
      reader.advance();
      break;
    }
    if (n < 0) return fail(reader.error("EOF while parsing a list"));
    if (n != ',') return fail(reader.peek_error("expected `,` or `]`"));
    reader.advance();
    if (reader.peek() == ']') return fail(reader.peek_error("trailing comma"));
    auto value = reader.read_value(1);
    if (!value) return fail(std::move(value).error());
    elements.push_back(std::move(*value));
  }
  return ReadLine{*tag, true, {}, std::move(elements)};
}

// Only an object or an array can hold a request. Any other value is read whole so that the error
// can name its type.
Result<ReadLine, JsonError> read_line(JsonReader& reader) {
  int c = reader.peek();
  if (c == '{') return read_object(reader);
  if (c == '[') return read_array(reader);
  auto value = reader.read_value(0);
  if (!value) return fail(std::move(value).error());
  return fail(reader.error("invalid type: " + json_unexpected_text(*value) + ", expected an object or an array"));
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + json_unexpected_text(value) + ", expected " + std::string(expected);
}

// Checks one value against its field; the value is kept as it is.
Status check_field(const Field& field, const Json& value) {
  switch (field.kind) {
    case Kind::String:
      if (value.is_string()) return {};
      return fail(Error(invalid_type(value, "a string")));
    case Kind::OptionalString:
      if (value.is_null() || value.is_string()) return {};
      return fail(Error(invalid_type(value, "a string")));
    // A UInt passes up to 4294967295, so 4294967296 fails. Any Int is rejected with its number in
    // the message, and other types get invalid type.
    case Kind::U32: {
      constexpr std::string_view expected = "an integer from 0 to 4294967295";
      if (value.type() == Json::Type::UInt) {
        if (value.as_uint() <= 0xFFFFFFFFu) return {};
        return fail(Error("invalid value: integer `" + std::to_string(value.as_uint()) + "`, expected " +
                          std::string(expected)));
      }
      if (value.type() == Json::Type::Int) {
        return fail(Error("invalid value: integer `" + std::to_string(value.as_int()) + "`, expected " +
                          std::string(expected)));
      }
      return fail(Error(invalid_type(value, expected)));
    }
    // Any number passes, whatever its JSON type.
    case Kind::OptionalFloat:
      if (value.is_null() || value.is_number()) return {};
      return fail(Error(invalid_type(value, "a number")));
  }
  return {};
}

using Slots = std::vector<std::optional<Json>>;

// Members are matched by name in input order, and unknown names are skipped. A repeat of a known
// field fails before its value is checked, so two "pid" members give duplicate field `pid`.
// Missing required fields are looked for only afterwards, so a type error is reported ahead of an
// absence.
Result<Slots> fill_from_members(std::span<const Field> fields, JsonObject& members) {
  Slots slots(fields.size());
  for (auto& [name, value] : members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      if (slots[i]) return fail(Error("duplicate field `" + name + "`"));
      if (auto r = check_field(fields[i], value); !r) return fail(std::move(r).error());
      slots[i] = std::move(value);
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    bool required = fields[i].kind == Kind::String || fields[i].kind == Kind::U32;
    if (required && !slots[i]) return fail(Error("missing field `" + std::string(fields[i].name) + "`"));
  }
  return slots;
}

// The elements that are present are type-checked before the count is compared, so a bad element is
// reported ahead of a wrong length. For example, ["register","a",1] has 2 of the 3 elements and
// fails with invalid length 2, expected 3 elements after the tag.
Result<Slots> fill_from_elements(std::span<const Field> fields, JsonArray& elements) {
  Slots slots(fields.size());
  size_t present = std::min(fields.size(), elements.size());
  for (size_t i = 0; i < present; ++i) {
    if (auto r = check_field(fields[i], elements[i]); !r) return fail(std::move(r).error());
    slots[i] = std::move(elements[i]);
  }
  if (elements.size() != fields.size()) {
    return fail(Error("invalid length " + std::to_string(elements.size()) + ", expected " +
                      std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements") +
                      " after the tag"));
  }
  return slots;
}

// Used only on required String slots, which the fill functions guarantee hold strings. The text is
// moved out of the slot.
std::string take_string(std::optional<Json>& slot) { return std::move(slot->as_string()); }

std::optional<std::string> take_optional_string(std::optional<Json>& slot) {
  if (!slot || slot->is_null()) return std::nullopt;
  return std::move(slot->as_string());
}

std::optional<double> take_optional_float(const std::optional<Json>& slot) {
  if (!slot || slot->is_null()) return std::nullopt;
  return slot->as_double();
}

Result<IpcMessage> build_message(ReadLine& line) {
  std::span<const Field> fields = fields_of(line.tag);
  // The object form of status ignores every other member, so {"type":"status","x":1} decodes. The
  // array form still goes through fill_from_elements and must have no element after the tag.
  if (line.tag == Tag::Status && !line.array_form) return IpcMessage(IpcMessage::StatusRequest{});
  auto filled = line.array_form ? fill_from_elements(fields, line.elements) : fill_from_members(fields, line.members);
  if (!filled) return fail(std::move(filled).error());
  Slots& s = *filled;
  switch (line.tag) {
    case Tag::Register:
      // check_field kept pid at or below 4294967295, so this cast loses nothing.
      return IpcMessage(IpcMessage::Register{take_string(s[0]), static_cast<uint32_t>(s[1]->as_uint()),
                                             take_string(s[2])});
    case Tag::Audit:
      return IpcMessage(IpcMessage::Audit{take_string(s[0]), take_string(s[1]), take_optional_string(s[2]),
                                          take_string(s[3]), take_string(s[4]), take_string(s[5]),
                                          take_optional_float(s[6])});
    case Tag::PolicyRequest:
      return IpcMessage(IpcMessage::PolicyRequest{take_string(s[0])});
    case Tag::Status:
      return IpcMessage(IpcMessage::StatusRequest{});
  }
  // Reached only for a tag outside the enumeration.
  return fail(Error("unreachable"));
}

}  // namespace

// Stage 1 errors are turned into text that carries the reader's position, and stage 2 errors are
// returned as they are.
Result<IpcMessage> decode_ipc_message(std::string_view line) {
  JsonReader reader(line);
  auto read = read_line(reader);
  if (!read) return fail(Error(read.error().to_string()));
  auto message = build_message(*read);
  if (!message) return message;
  // Checked only now, so a line that fails to build reports that failure.
  if (!reader.at_end()) return fail(Error(reader.peek_error("trailing characters").to_string()));
  return message;
}

}  // namespace quor
