/*
 * Builds error text for values read by hand from a toml++ tree and reads strings and string lists
 * from it. toml_invalid_type joins toml_unexpected (what the node holds) with toml_position (where
 * it sits), and both readers fail through it so that each message names the key.
 * toml_members_in_order lets a caller walk a table in document order, so that errors appear in the
 * order a reader meets them.
 */
#include "registry/toml_values.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace quor {

std::string toml_position(const toml::node& node) {
  const auto& begin = node.source().begin;
  if (begin.line == 0) return "";
  return " at line " + std::to_string(begin.line) + " column " + std::to_string(begin.column);
}

std::string toml_unexpected(const toml::node& node) {
  switch (node.type()) {
    // The string is quoted as stored, so "a" gives string "a" in the message.
    case toml::node_type::string: return "string \"" + node.as_string()->get() + "\"";
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      double v = node.as_floating_point()->get();
      // nan and infinities are spelled out here, with the sign kept for negative infinity, before
      // any other value reaches format_json_float.
      if (std::isnan(v)) return "floating point `nan`";
      if (std::isinf(v)) return v < 0 ? "floating point `-inf`" : "floating point `inf`";
      return "floating point `" + format_json_float(v) + "`";
    }
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::none: break;
  }
  // Reached for none and for any type the switch does not name.
  return "value";
}

std::string toml_invalid_type(const toml::node& node, std::string_view expected, std::string_view key) {
  std::string out = "invalid type: " + toml_unexpected(node) + ", expected ";
  out += expected;
  out += " for key `";
  out += key;
  out += "`";
  out += toml_position(node);
  return out;
}

std::vector<std::pair<std::string, const toml::node*>> toml_members_in_order(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> members;
  members.reserve(table.size());
  // Keys are copied, but the values are pointers into `table`, which must outlive the result.
  for (auto&& [key, value] : table) members.emplace_back(std::string(key.str()), &value);
  // The table itself is sorted by name; errors should follow the document.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return members;
}

TomlResult<std::string> toml_read_string(const toml::node& node, std::string_view key) {
  if (const auto* s = node.as_string()) return s->get();
  return fail(toml_invalid_type(node, "a string", key));
}

// A non-array fails as "a sequence". The first non-string element stops the read with an error
// under the list's own key. An empty array gives an empty vector.
TomlResult<std::vector<std::string>> toml_read_string_list(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (!array) return fail(toml_invalid_type(node, "a sequence", key));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto s = toml_read_string(element, key);
    if (!s) return fail(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace quor
