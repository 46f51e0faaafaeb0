#pragma once
// Readers for the enumerated manifest keys `visibility` and `capabilities`,
// which accept a variant by name or as a one-key table.

#include <vector>

#include "registry/manifest.h"
#include "registry/toml_values.h"

namespace quor {

TomlResult<Visibility> read_visibility(const toml::node& node);
TomlResult<std::vector<McpCapability>> read_capabilities(const toml::node& node);

}  // namespace quor
