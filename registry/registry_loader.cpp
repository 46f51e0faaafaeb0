/*
 * Builds the server registry from a directory tree: load_registry lists the registry directory,
 * hands each subdirectory to load_server_dir, and keeps every server that loads under its manifest
 * id. load_server_dir reads manifest.toml and checks four required fields. load_signature then
 * picks the hybrid or the classical signature file beside it; nothing is verified at this stage.
 * Each failure travels back as a RegistryError whose kind names the stage, and load_registry turns
 * it into a warning and skips that directory.
 */
#include "registry/registry_loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/file_read.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace quor {
namespace {

// Uses stat rather than lstat, so a symbolic link to a directory counts as a directory. Any stat
// failure, such as a missing path, yields false.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Far beyond any manifest or signature file; a device planted in place of one
// (a link to /dev/zero) would otherwise be read until memory runs out.
constexpr size_t kMaxFileBytes = size_t{4} << 20;

// The whole file as bytes, or the I/O error's text. Any kind of file is
// read, but without blocking, so a FIFO planted in place of one cannot stall
// start-up.
Result<std::string, std::string> read_file_bytes(const std::string& path) {
  auto bytes = read_file(path, {.regular_only = false, .max_bytes = kMaxFileBytes});
  if (!bytes) return fail(bytes.error().message());
  return std::move(*bytes);
}

Result<std::string, RegistryError> read_signature_text(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(RegistryError(RegistryError::Kind::ManifestRead, std::move(bytes).error()));
  // Signature files must be valid UTF-8 and are refused otherwise, under the ManifestRead kind.
  // The manifest, by contrast, is converted lossily in load_server_dir.
  if (!is_valid_utf8(*bytes))
    return fail(RegistryError(RegistryError::Kind::ManifestRead, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Result<DetachedSignature, RegistryError> load_signature(const std::string& dir, const std::string& dir_name) {
  std::string hybrid_path = path_join(dir, "hybrid_signature.json");
  std::string classical_path = path_join(dir, "signature.json");
  // No fallback: once the hybrid file exists, the classical one is never read.
  if (path_exists(hybrid_path)) {
    auto text = read_signature_text(hybrid_path);
    if (!text) return fail(std::move(text).error());
    auto signature = parse_hybrid_signature(*text);
    // The prefix tells which of the two files the parser message came from.
    if (!signature) return fail(RegistryError(RegistryError::Kind::SignatureParse, "hybrid: " + signature.error()));
    log_event(LogLevel::Info, kRegistryLogTarget, "loaded hybrid (PQC) signature",
              {{"mcp", dir_name},
               {"level", security_level_label(signature->level)},
               {"quantum_safe", is_quantum_safe(signature->level)}});
    return DetachedSignature(std::in_place_type<HybridSignature>, std::move(*signature));
  }
  if (path_exists(classical_path)) {
    auto text = read_signature_text(classical_path);
    if (!text) return fail(std::move(text).error());
    auto signature = parse_skill_signature(*text);
    if (!signature)
      return fail(RegistryError(RegistryError::Kind::SignatureParse, "classical: " + signature.error()));
    log_event(LogLevel::Info, kRegistryLogTarget, "loaded classical (Ed25519) signature", {{"mcp", dir_name}});
    return DetachedSignature(std::in_place_type<SkillSignature>, std::move(*signature));
  }
  return fail(RegistryError(RegistryError::Kind::SignatureNotFound, dir_name));
}

}  // namespace

std::string server_dir_name(std::string_view dir) {
  // "." components vanish wherever they stand; a final ".." leaves no name.
  std::string_view last;
  // Splits on '/' and keeps the last part that is neither empty nor ".". The loop runs while pos
  // <= size, so a final empty part is visited and skipped. For "srv/alpha/" the parts are "srv",
  // "alpha" and "", and the name is "alpha". For "/" both parts are empty, so the name is empty.
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string_view::npos) end = dir.size();
    std::string_view part = dir.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  // Only a final ".." clears the name; "a/../b" still yields "b".
  if (last == "..") return "";
  return utf8_lossy(last);
}

Result<LoadedServer, RegistryError> load_server_dir(const std::string& dir) {
  std::string dir_name = server_dir_name(dir);
  std::string manifest_path = path_join(dir, "manifest.toml");
  if (!path_exists(manifest_path)) return fail(RegistryError(RegistryError::Kind::ManifestNotFound, dir_name));

  auto bytes = read_file_bytes(manifest_path);
  if (!bytes) return fail(RegistryError(RegistryError::Kind::ManifestRead, std::move(bytes).error()));

  // The parser gets a lossy UTF-8 copy, while the untouched bytes are kept for the LoadedServer so
  // that signature checks see exactly what is on disk.
  auto manifest = parse_manifest(utf8_lossy(*bytes));
  if (!manifest) return fail(RegistryError(RegistryError::Kind::ManifestParse, manifest.error()));

  // These fields are checked in this order, and the first empty one is reported by name. An empty
  // version together with an empty command reports "version". Name and description are not checked
  // here.
  const std::pair<const std::string*, const char*> required[] = {
      {&manifest->id, "id"}, {&manifest->version, "version"}, {&manifest->publisher, "publisher"},
      {&manifest->command, "command"}};
  for (const auto& [value, name] : required)
    if (value->empty()) return fail(RegistryError(RegistryError::Kind::Validation, name));

  // The signature is looked for only after the manifest passes, so a directory with a bad manifest
  // reports that error even when no signature file exists.
  auto signature = load_signature(dir, dir_name);
  if (!signature) return fail(std::move(signature).error());

  return LoadedServer{std::move(*manifest), std::move(*bytes), std::move(*signature), dir};
}

McpRegistry load_registry(const std::string& mcp_dir) {
  McpRegistry registry;
  // A missing registry directory is not an error; the result is simply an empty map.
  if (!path_exists(mcp_dir)) {
    log_event(LogLevel::Info, kRegistryLogTarget, "MCP directory not found, skipping", {{"dir", utf8_lossy(mcp_dir)}});
    return registry;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(mcp_dir.c_str()), ::closedir);
  if (!listing) {
    log_event(LogLevel::Warn, kRegistryLogTarget, "failed to read MCP directory", {{"error", os_error_text(errno)}});
    return registry;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) break;  // the end, or an unreadable listing: nothing more to take
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = path_join(mcp_dir, name);
    // Plain files, and anything stat cannot resolve, are skipped silently, without a warning.
    if (!is_directory(path)) continue;

    auto server = load_server_dir(path);
    if (!server) {
      log_event(LogLevel::Warn, kRegistryLogTarget, "skipping MCP server (failed to load)",
                {{"path", utf8_lossy(path)}, {"error", server.error().message()}});
      continue;
    }
    const McpManifest& manifest = server->manifest;
    log_event(LogLevel::Info, kRegistryLogTarget, "MCP server loaded",
              {{"mcp", manifest.id},
               {"version", manifest.version},
               {"tools", static_cast<unsigned long long>(manifest.tools.size())},
               {"visibility", as_str(manifest.visibility)}});
    // Of several directories with one id, the one listed last wins.
    std::string id = manifest.id;
    // The key is copied out before *server is moved. manifest refers into *server, so the id would
    // otherwise be read from a moved-from object, in whatever order the arguments are evaluated.
    registry.insert_or_assign(std::move(id), std::move(*server));
  }
  // The count is of distinct ids, so directories that repeat an id are counted once.
  log_event(LogLevel::Info, kRegistryLogTarget, "MCP registry loaded",
            {{"count", static_cast<unsigned long long>(registry.size())}});
  return registry;
}

}  // namespace quor
