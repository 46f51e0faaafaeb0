#pragma once
// The manifest of an installed MCP server (manifest.toml) and what it declares.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quor {

enum class Visibility { Private, Public };

// "private" or "public".
std::string_view as_str(Visibility visibility);

struct McpCapability {
  // Declaration order is the order of the name list in parse errors.
  enum class Kind { NetworkLocal, NetworkExternal, FsReadRuntime, FsRead, FsWrite, ProcessSpawn, EnvVar };

  Kind kind = Kind::NetworkLocal;
  // The variant's one list: `domains` (NetworkExternal), `paths` (FsRead,
  // FsWrite) or `keys` (EnvVar); always empty for the variants without data.
  std::vector<std::string> values;

  friend bool operator==(const McpCapability&, const McpCapability&) = default;
};

// "network_local", "network_external", ...: the name written in the manifest.
std::string_view mcp_capability_name(McpCapability::Kind kind);
// "domains", "paths" or "keys"; empty for the variants without data.
std::string_view mcp_capability_field(McpCapability::Kind kind);

struct McpManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string publisher;
  std::string description;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  Visibility visibility = Visibility::Private;
  std::vector<McpCapability> capabilities;
  std::vector<std::string> tools;  // empty: no allow-list
  std::vector<std::string> resources;
  std::string trust_domain;

  friend bool operator==(const McpManifest&, const McpManifest&) = default;
};

// The trust domain of manifests that name none; fixed when the program is built.
std::string_view default_trust_domain();

// Parses the whole text of manifest.toml; the error is one message.
Result<McpManifest, std::string> parse_manifest(std::string_view text);

// "spiffe://{trust_domain}/mcp/{publisher}/{id}", by plain concatenation.
std::string format_spiffe_id(const McpManifest& manifest);

}  // namespace quor
