#pragma once
// Helpers for walking a parsed TOML tree by hand with errors that name the
// key and the position, in the manner of a typed reader.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/error.h"

namespace quor {

template <class T>
using TomlResult = Result<T, std::string>;

// " at line L column C", or nothing when the node has no source position.
std::string toml_position(const toml::node& node);

// What a value is, as in "invalid type: integer `1`, expected a string".
std::string toml_unexpected(const toml::node& node);

// "invalid type: <what node is>, expected <expected> for key `<key>` at line L column C".
std::string toml_invalid_type(const toml::node& node, std::string_view expected, std::string_view key);

// The members of a table in the order they appear in the document.
std::vector<std::pair<std::string, const toml::node*>> toml_members_in_order(const toml::table& table);

TomlResult<std::string> toml_read_string(const toml::node& node, std::string_view key);
TomlResult<std::vector<std::string>> toml_read_string_list(const toml::node& node, std::string_view key);

}  // namespace quor
