/*
 * Builds the details object of the mcp_spawn audit row from a manifest. Each capability becomes
 * one short text, with its values joined by commas, and the row also carries the command, id,
 * SPIFFE id and visibility.
 */
#include "bridge/spawn_audit.h"

namespace quor {

namespace {

// An empty list gives an empty string, so an FsRead with no values reads "fs:read()".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace

std::string capability_audit_text(const McpCapability& c) {
  using K = McpCapability::Kind;
  switch (c.kind) {
    case K::NetworkLocal: return "net:local";
    case K::NetworkExternal: return "net:" + joined(c.values);
    case K::FsReadRuntime: return "fs:read(runtime)";
    case K::FsRead: return "fs:read(" + joined(c.values) + ")";
    case K::FsWrite: return "fs:write(" + joined(c.values) + ")";
    case K::ProcessSpawn: return "process:spawn";
    case K::EnvVar: return "env:" + joined(c.values);
  }
  // Returned only when kind holds a value that none of the cases names.
  return "";
}

Json spawn_audit_details(const McpManifest& m) {
  JsonArray caps;
  for (const auto& c : m.capabilities) caps.emplace_back(capability_audit_text(c));
  return JsonObject{
      {"action", "mcp_spawn"},
      {"capabilities", std::move(caps)},
      {"command", m.command},
      {"mcp_id", m.id},
      {"spiffe_id", format_spiffe_id(m)},
      {"visibility", std::string(as_str(m.visibility))},
  };
}

}  // namespace quor
