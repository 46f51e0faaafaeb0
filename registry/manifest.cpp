/*
 * Names and small formatters for manifest values: the written names of visibility and capability
 * kinds, the list field each capability kind carries, the build-time default trust domain, and the
 * SPIFFE ID built from a parsed manifest.
 */
#include "registry/manifest.h"

#ifndef QUOR_DEFAULT_TRUST_DOMAIN
// Defined here only when the build supplies no value of its own, so the default trust domain can
// be set at compile time.
#define QUOR_DEFAULT_TRUST_DOMAIN "registry.quor.invalid"
#endif

namespace quor {

std::string_view as_str(Visibility visibility) {
  return visibility == Visibility::Public ? "public" : "private";
}

std::string_view mcp_capability_name(McpCapability::Kind kind) {
  switch (kind) {
    case McpCapability::Kind::NetworkLocal: return "network_local";
    case McpCapability::Kind::NetworkExternal: return "network_external";
    case McpCapability::Kind::FsReadRuntime: return "fs_read_runtime";
    case McpCapability::Kind::FsRead: return "fs_read";
    case McpCapability::Kind::FsWrite: return "fs_write";
    case McpCapability::Kind::ProcessSpawn: return "process_spawn";
    case McpCapability::Kind::EnvVar: return "env_var";
  }
  // Reached only for a value outside the enumerators, since the switch has a case for each one.
  return "";
}

std::string_view mcp_capability_field(McpCapability::Kind kind) {
  switch (kind) {
    case McpCapability::Kind::NetworkExternal: return "domains";
    case McpCapability::Kind::FsRead:
    case McpCapability::Kind::FsWrite: return "paths";
    case McpCapability::Kind::EnvVar: return "keys";
    // NetworkLocal, FsReadRuntime and ProcessSpawn land here; the manifest readers treat this
    // empty result as a kind with no data.
    default: return "";
  }
}

std::string_view default_trust_domain() { return QUOR_DEFAULT_TRUST_DOMAIN; }

std::string format_spiffe_id(const McpManifest& manifest) {
  return "spiffe://" + manifest.trust_domain + "/mcp/" + manifest.publisher + "/" + manifest.id;
}

}  // namespace quor
