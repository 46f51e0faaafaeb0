#pragma once
// Loading of the installed servers: one server directory into a LoadedServer,
// and the whole registry directory into a map keyed by manifest id.

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/error.h"
#include "registry/manifest.h"
#include "registry/signature_files.h"

namespace quor {

// The record read from hybrid_signature.json or, when that file is absent,
// from signature.json.
using DetachedSignature = std::variant<HybridSignature, SkillSignature>;

struct LoadedServer {
  McpManifest manifest;
  // manifest.toml exactly as stored: the signatures cover these bytes.
  std::string manifest_bytes;
  DetachedSignature signature;
  // The directory it was loaded from.
  std::string dir;
};

using McpRegistry = std::unordered_map<std::string, LoadedServer>;

class RegistryError {
 public:
  enum class Kind { ManifestNotFound, SignatureNotFound, ManifestRead, ManifestParse, SignatureParse, Validation };

  RegistryError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  // The directory name, I/O error text, parser message or field name.
  const std::string& detail() const { return detail_; }
  // "manifest.toml not found in alpha", "failed to parse manifest: ...", ...
  std::string message() const;
  Error to_error() const { return Error(message()); }

 private:
  Kind kind_;
  std::string detail_;
};

// Target of this component's log events.
inline constexpr std::string_view kRegistryLogTarget = "quor_mcp_bridge::registry";

// The last name component of a path as text ("" for "/" or a path ending in "..").
std::string server_dir_name(std::string_view dir);

// Loads one server directory; verifies nothing.
Result<LoadedServer, RegistryError> load_server_dir(const std::string& dir);

// Scans the registry directory once; failures are logged and leave it smaller.
McpRegistry load_registry(const std::string& mcp_dir);

}  // namespace quor
