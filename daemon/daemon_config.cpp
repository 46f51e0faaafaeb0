/*
 * Builds the daemon's settings from built-in defaults, from a strict parser for the JSON object in
 * daemon.json, and from a loader that tries candidate files in turn. parse_daemon_config reads the
 * object one key at a time through JsonReader and looks up each name in the kKeys table. It
 * rejects duplicate keys, wrong value types, trailing commas and text after the object, and reads
 * and discards the values of unknown keys. load_daemon_config checks, reads, UTF-8-validates and
 * parses each candidate, logs a warning and moves on at any failure, and falls back to
 * builtin_daemon_config. The system directory override is process-wide and must be set before the
 * candidates are built.
 */
#include "daemon/daemon_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "base/file_read.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace quor {

namespace {

constexpr std::string_view kTarget = "quor_daemon";

enum class Key { SocketPath, DataDir, ShimBinary, ApiEndpoint, FastmcpApiKey, OpenclawEndpoint };

struct KeySpec {
  std::string_view name;
  Key key;
  bool nullable;
};

// The position of an entry is its index into the `seen` flags in parse_daemon_config. Only
// socket_path and data_dir refuse null, because their fields are plain strings rather than
// optionals.
constexpr std::array<KeySpec, 6> kKeys{{
    {"socket_path", Key::SocketPath, false},
    {"data_dir", Key::DataDir, false},
    {"shim_binary", Key::ShimBinary, true},
    {"api_endpoint", Key::ApiEndpoint, true},
    {"fastmcp_api_key", Key::FastmcpApiKey, true},
    {"openclaw_endpoint", Key::OpenclawEndpoint, true},
}};

// Precondition: `value` holds a string for SocketPath and DataDir, which parse_daemon_config
// ensures by passing nullopt only for nullable keys. A nullopt leaves the optional field unset, so
// the effective_* helpers apply their defaults.
void store(DaemonConfig& config, Key key, std::optional<std::string> value) {
  switch (key) {
    case Key::SocketPath: config.socket_path = std::move(*value); break;
    case Key::DataDir: config.data_dir = std::move(*value); break;
    case Key::ShimBinary: config.shim_binary = std::move(value); break;
    case Key::ApiEndpoint: config.api_endpoint = std::move(value); break;
    case Key::FastmcpApiKey: config.fastmcp_api_key = std::move(value); break;
    case Key::OpenclawEndpoint: config.openclaw_endpoint = std::move(value); break;
  }
}

Error json_error(const JsonError& e) { return Error(e.to_string()); }

Result<std::string> read_text_file(const std::string& path) {
  // UniqueFd closes the descriptor on every return. O_CLOEXEC keeps it out of any child process.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::os(errno));
  return read_all_fd(fd.get());
}

}  // namespace

std::string default_shim_path() {
  std::error_code error;
  // /proc/self/exe resolves to the running program. For example, /opt/q/bin/daemon gives
  // /opt/q/bin/quor-shim. Without /proc, or with a path that has no parent, the build's fixed path
  // is used.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return kDefaultShimPath;
  return (self.parent_path() / "quor-shim").string();
}

// Unlike a parsed file, this sets shim_binary and api_endpoint explicitly. For those two fields,
// effective_shim_path and effective_api_endpoint give the same result whether they are set here or
// left unset.
DaemonConfig builtin_daemon_config(Platform platform) {
  DaemonConfig config;
  config.data_dir = daemon_platform_paths(platform).data_dir;
  config.shim_binary = default_shim_path();
  config.api_endpoint = kDefaultApiEndpoint;
  return config;
}

Result<DaemonConfig> parse_daemon_config(std::string_view text, Platform platform) {
  JsonReader reader(text);
  DaemonConfig config;
  // The member initializer uses the host platform. This applies the platform that was asked for,
  // so keys the file omits match that platform.
  config.data_dir = daemon_platform_paths(platform).data_dir;
  // A top level that is not an object is still read whole, so the error can name its type. A
  // malformed value reports the reader's own error instead.
  if (reader.peek() != '{') {
    auto value = reader.read_value();
    if (!value) return fail(json_error(value.error()));
    return fail(json_error(
        reader.error("invalid type: " + json_unexpected_text(*value) + ", expected struct DaemonConfig")));
  }
  reader.advance();
  std::array<bool, kKeys.size()> seen{};
  bool first = true;
  while (true) {
    int c = reader.peek();
    // An immediate '}' is accepted only before the first key. After a comma, the check at the
    // trailing-comma branch rejects it.
    if (c == '}' && first) break;
    if (c < 0) return fail(json_error(reader.error("EOF while parsing an object")));
    if (c != '"') return fail(json_error(reader.peek_error("key must be a string")));
    auto name = reader.read_string();
    if (!name) return fail(json_error(name.error()));
    const KeySpec* spec = nullptr;
    // The names in kKeys are distinct, so at most one entry matches. An unknown name leaves `spec`
    // null; its value is still read below and then dropped, so extra keys are tolerated.
    for (size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i].name != *name) continue;
      if (seen[i]) return fail(json_error(reader.error("duplicate field `" + *name + "`")));
      seen[i] = true;
      spec = &kKeys[i];
    }
    int colon = reader.peek();
    if (colon < 0) return fail(json_error(reader.error("EOF while parsing an object")));
    if (colon != ':') return fail(json_error(reader.peek_error("expected `:`")));
    reader.advance();
    auto value = reader.read_value(1);
    if (!value) return fail(json_error(value.error()));
    if (spec != nullptr) {
      // Any string is accepted. Null is accepted only for nullable keys. For example,
      // "socket_path": null or a number for any key fails with an invalid-type error.
      if (value->is_string()) {
        store(config, spec->key, std::move(value->as_string()));
      } else if (value->is_null() && spec->nullable) {
        store(config, spec->key, std::nullopt);
      } else {
        return fail(json_error(
            reader.error("invalid type: " + json_unexpected_text(*value) + ", expected a string")));
      }
    }
    first = false;
    // After each member only ',' or '}' may follow. A ',' must be followed by another key, and end
    // of input gets its own error.
    int next = reader.peek();
    if (next == ',') {
      reader.advance();
      if (reader.peek() == '}') return fail(json_error(reader.peek_error("trailing comma")));
      continue;
    }
    if (next == '}') break;
    if (next < 0) return fail(json_error(reader.error("EOF while parsing an object")));
    return fail(json_error(reader.peek_error("expected `,` or `}`")));
  }
  // Consumes the closing '}', whether the object was empty or ended after a member.
  reader.advance();
  if (!reader.at_end()) return fail(json_error(reader.peek_error("trailing characters")));
  return config;
}

namespace {
// Set before any thread of the daemon starts, read during start-up only.
std::string& system_config_dir_override() {
  static std::string dir;
  return dir;
}
}  // namespace

std::string system_config_dir() {
  const std::string& dir = system_config_dir_override();
  return dir.empty() ? std::string(kSystemConfigDir) : dir;
}

void override_system_config_dir(std::string dir) { system_config_dir_override() = std::move(dir); }

std::vector<std::string> daemon_config_candidates(Platform platform) {
  // The system-wide file comes first, so it wins whenever it parses, even if a per-user file
  // exists.
  std::vector<std::string> candidates{path_append(system_config_dir(), "daemon.json")};
  if (std::string home = home_from_environment(); !home.empty())
    candidates.push_back(path_append(home, daemon_platform_paths(platform).user_config));
  return candidates;
}

DaemonConfig load_daemon_config(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    struct stat st{};
    // A candidate that cannot be stat'ed, such as a missing file, is skipped without a warning.
    // Only files that exist but fail later are logged.
    if (::stat(path.c_str(), &st) != 0) continue;
    auto text = read_text_file(path);
    if (!text) {
      log_event(LogLevel::Warn, kTarget, "failed to read config", {{"path", path}, {"error", text.error().message()}});
      continue;
    }
    if (!is_valid_utf8(*text)) {
      log_event(LogLevel::Warn, kTarget, "failed to read config",
                {{"path", path}, {"error", "stream did not contain valid UTF-8"}});
      continue;
    }
    // Parses for the host platform, whatever platform the candidates were built for.
    auto config = parse_daemon_config(*text);
    if (!config) {
      log_event(LogLevel::Warn, kTarget, "failed to parse config",
                {{"path", path}, {"error", config.error().message()}});
      continue;
    }
    log_event(LogLevel::Info, kTarget, "loaded config", {{"path", path}});
    return std::move(config).value();
  }
  return builtin_daemon_config();
}

std::string effective_shim_path(const DaemonConfig& config) {
  // Computed at each call when the file left shim_binary unset or null.
  return config.shim_binary ? *config.shim_binary : default_shim_path();
}

std::string effective_api_endpoint(const DaemonConfig& config) {
  return config.api_endpoint.value_or(kDefaultApiEndpoint);
}

}  // namespace quor
