#pragma once

#include <string>

#include "base/json.h"
#include "registry/manifest.h"

namespace quor {

// "net:local", "net:a.com,b.com", "fs:read(/x)", ...: lists joined with ",".
std::string capability_audit_text(const McpCapability& capability);

// Details of the "mcp_spawn" lifecycle row.
Json spawn_audit_details(const McpManifest& manifest);

}  // namespace quor
