/*
 * Reads the `visibility` and `capabilities` manifest values. Each variant may be written as a bare
 * name string or as a table with exactly one key, the variant name. Variants with data carry one
 * string list, given either as a one-key table or as an array whose first element is the list.
 * Variants without data must hold an empty table or empty array. Each reader stops at the first
 * error and returns one message built from the key path and the TOML position.
 */
#include "registry/manifest_enums.h"

#include <array>
#include <optional>

namespace quor {
namespace {

using Kind = McpCapability::Kind;

// Must list every Kind, because kind_by_name only finds names produced from this array.
constexpr std::array kAllKinds = {Kind::NetworkLocal, Kind::NetworkExternal, Kind::FsReadRuntime, Kind::FsRead,
                                  Kind::FsWrite,      Kind::ProcessSpawn,    Kind::EnvVar};

// Linear search comparing against mcp_capability_name, so the written names stay defined in one
// place.
std::optional<Kind> kind_by_name(std::string_view name) {
  for (Kind kind : kAllKinds)
    if (mcp_capability_name(kind) == name) return kind;
  return std::nullopt;
}

// A kind carries data exactly when it has a list field name; this links both files through
// mcp_capability_field.
bool has_data(Kind kind) { return !mcp_capability_field(kind).empty(); }

std::string struct_variant_name(Kind kind) {
  switch (kind) {
    case Kind::NetworkExternal: return "struct variant McpCapability::NetworkExternal";
    case Kind::FsRead: return "struct variant McpCapability::FsRead";
    case Kind::FsWrite: return "struct variant McpCapability::FsWrite";
    case Kind::EnvVar: return "struct variant McpCapability::EnvVar";
    // The kinds without data share one description in type errors.
    default: return "unit variant";
  }
}

std::string unknown_capability(std::string_view name) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `network_local`, `network_external`, `fs_read_runtime`, `fs_read`, `fs_write`, "
         "`process_spawn`, `env_var`";
}

std::string unknown_visibility(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `private` or `public`";
}

// The one key of a table written for an enum variant.
TomlResult<std::pair<std::string, const toml::node*>> single_member(const toml::table& table,
                                                                   std::string_view key) {
  // An empty table or one with two keys, such as `{ fs_read = ..., fs_write = ... }`, cannot name
  // a single variant.
  if (table.size() != 1) {
    return fail("wanted exactly 1 element, found " + std::to_string(table.size()) + " elements for key `" +
                std::string(key) + "`" + toml_position(table));
  }
  // Document order, so the returned key is the one written in the file.
  return toml_members_in_order(table).front();
}

// The value under a variant without data must be empty.
TomlResult<bool> check_unit_value(const toml::node& value, std::string_view key) {
  // Both `{ network_local = {} }` and `{ network_local = [] }` are accepted; any non-empty value
  // is refused.
  if (const auto* table = value.as_table()) {
    if (table->empty()) return true;
    return fail("expected an empty table for key `" + std::string(key) + "`" + toml_position(value));
  }
  if (const auto* array = value.as_array()) {
    if (array->empty()) return true;
    return fail("expected an empty array for key `" + std::string(key) + "`" + toml_position(value));
  }
  return fail(toml_invalid_type(value, "unit", key));
}

// The value under a variant with data: a table holding its one list, or the
// list by position.
TomlResult<std::vector<std::string>> read_variant_data(Kind kind, const toml::node& value, std::string_view key) {
  // For FsRead with key "capabilities.fs_read" the field is "paths" and list errors name
  // "capabilities.fs_read.paths".
  std::string_view field = mcp_capability_field(kind);
  std::string field_key = std::string(key) + "." + std::string(field);
  if (const auto* table = value.as_table()) {
    std::string unexpected;
    // Every key other than the field is collected in document order and joined with ", " so the
    // error lists them all at once.
    for (const auto& [name, node] : toml_members_in_order(*table)) {
      if (name == field) continue;
      if (!unexpected.empty()) unexpected += ", ";
      unexpected += name;
    }
    if (!unexpected.empty())
      return fail("unexpected keys in table: " + unexpected + ", available keys: " + std::string(field) +
                  " for key `" + std::string(key) + "`" + toml_position(value));
    const toml::node* list = table->get(field);
    // Reached for an empty table; this message carries no position.
    if (!list) return fail("missing field `" + std::string(field) + "`");
    return toml_read_string_list(*list, field_key);
  }
  if (const auto* array = value.as_array()) {
    // An empty array has no first element to hold the list.
    if (array->empty()) return fail("invalid length 0, expected " + struct_variant_name(kind) + " with 1 element");
    // Only the first element holds the field; the rest carry nothing.
    return toml_read_string_list((*array)[0], field_key);
  }
  return fail(toml_invalid_type(value, struct_variant_name(kind), key));
}

// Two accepted forms: a bare name string, allowed only for kinds without data, or a one-key table
// naming the kind, whose value is checked by check_unit_value or read by read_variant_data.
TomlResult<McpCapability> read_capability(const toml::node& entry) {
  static constexpr std::string_view key = "capabilities";
  if (const auto* s = entry.as_string()) {
    auto kind = kind_by_name(s->get());
    if (!kind) return fail(unknown_capability(s->get()));
    // A string such as "fs_read" alone is refused because its kind requires a list.
    if (has_data(*kind))
      return fail("invalid type: unit variant, expected " + struct_variant_name(*kind) + " for key `" +
                  std::string(key) + "`" + toml_position(entry));
    return McpCapability{*kind, {}};
  }
  const auto* table = entry.as_table();
  if (!table) return fail(toml_invalid_type(entry, "string or map", key));
  auto member = single_member(*table, key);
  if (!member) return fail(std::move(member).error());
  auto kind = kind_by_name(member->first);
  if (!kind) return fail(unknown_capability(member->first));
  // The variant name is appended to the key so nested errors show the full path, for example
  // "capabilities.env_var.keys".
  std::string variant_key = std::string(key) + "." + member->first;
  if (!has_data(*kind)) {
    auto unit = check_unit_value(*member->second, variant_key);
    if (!unit) return fail(std::move(unit).error());
    return McpCapability{*kind, {}};
  }
  auto values = read_variant_data(*kind, *member->second, variant_key);
  if (!values) return fail(std::move(values).error());
  return McpCapability{*kind, std::move(*values)};
}

std::optional<Visibility> visibility_by_name(std::string_view name) {
  if (name == "private") return Visibility::Private;
  if (name == "public") return Visibility::Public;
  return std::nullopt;
}

}  // namespace

// Accepts `visibility = "public"` or the one-key table form `visibility = { public = {} }`; in the
// table form the value must be empty, as for any variant without data.
TomlResult<Visibility> read_visibility(const toml::node& node) {
  static constexpr std::string_view key = "visibility";
  if (const auto* s = node.as_string()) {
    auto visibility = visibility_by_name(s->get());
    if (!visibility) return fail(unknown_visibility(s->get()));
    return *visibility;
  }
  const auto* table = node.as_table();
  if (!table) return fail(toml_invalid_type(node, "string or map", key));
  auto member = single_member(*table, key);
  if (!member) return fail(std::move(member).error());
  auto visibility = visibility_by_name(member->first);
  if (!visibility) return fail(unknown_visibility(member->first));
  auto unit = check_unit_value(*member->second, std::string(key) + "." + member->first);
  if (!unit) return fail(std::move(unit).error());
  return *visibility;
}

TomlResult<std::vector<McpCapability>> read_capabilities(const toml::node& node) {
  // Both `capabilities = [...]` and `[[capabilities]]` sections arrive as an array.
  const auto* array = node.as_array();
  // A single table or string in place of the array is refused as a whole.
  if (!array) return fail(toml_invalid_type(node, "a sequence", "capabilities"));
  std::vector<McpCapability> out;
  out.reserve(array->size());
  // Entries keep their file order; the first bad entry ends the read and no partial list is
  // returned.
  for (const auto& entry : *array) {
    auto capability = read_capability(entry);
    if (!capability) return fail(std::move(capability).error());
    out.push_back(std::move(*capability));
  }
  return out;
}

}  // namespace quor
