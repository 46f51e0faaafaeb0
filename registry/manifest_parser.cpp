/*
 * Turns the text of manifest.toml into an McpManifest. parse_manifest first screens the raw text
 * for faults, then parses it with the TOML library and walks the root keys in document order,
 * handing each to read_member, which fills the manifest directly or stages the six required
 * strings and the trust domain in optionals. Only after every key has been read without a type
 * error are missing required keys reported, in a fixed order; the trust domain then falls back to
 * the build default. Unknown root keys are ignored.
 */
#include <array>
#include <optional>

#include "base/toml_text.h"
#include "registry/manifest.h"
#include "registry/manifest_enums.h"
#include "registry/toml_values.h"

namespace quor {
namespace {

// Each value must be a string; the error names the variable as "env.NAME". The result is a
// std::map, so entries come out sorted by name, not in file order.
TomlResult<std::map<std::string, std::string>> read_env(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return fail(toml_invalid_type(node, "a map", "env"));
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : toml_members_in_order(*table)) {
    auto text = toml_read_string(*value, "env." + name);
    if (!text) return fail(std::move(text).error());
    env.emplace(name, std::move(*text));
  }
  return env;
}

// Values of the required keys until all keys have been walked.
struct RequiredKeys {
  // Held as optionals so an absent key can be told apart from one set to an empty string.
  std::optional<std::string> id, name, version, publisher, description, command;
};

// Returns true only as a success marker; the value goes to the caller's slot.
TomlResult<bool> read_string_key(const toml::node& node, std::string_view key, std::optional<std::string>& slot) {
  auto text = toml_read_string(node, key);
  if (!text) return fail(std::move(text).error());
  slot = std::move(*text);
  return true;
}

TomlResult<bool> read_list_key(const toml::node& node, std::string_view key, std::vector<std::string>& slot) {
  auto list = toml_read_string_list(node, key);
  if (!list) return fail(std::move(list).error());
  slot = std::move(*list);
  return true;
}

// Dispatches on the root key name. A repeated name of an optional key could only replace the
// earlier value, and the first failing read ends the whole parse with that message.
TomlResult<bool> read_member(const std::string& key, const toml::node& node, RequiredKeys& required,
                             McpManifest& manifest, std::optional<std::string>& trust_domain) {
  if (key == "id") return read_string_key(node, key, required.id);
  if (key == "name") return read_string_key(node, key, required.name);
  if (key == "version") return read_string_key(node, key, required.version);
  if (key == "publisher") return read_string_key(node, key, required.publisher);
  if (key == "description") return read_string_key(node, key, required.description);
  if (key == "command") return read_string_key(node, key, required.command);
  if (key == "trust_domain") return read_string_key(node, key, trust_domain);
  if (key == "args") return read_list_key(node, key, manifest.args);
  if (key == "tools") return read_list_key(node, key, manifest.tools);
  if (key == "resources") return read_list_key(node, key, manifest.resources);
  if (key == "env") {
    auto env = read_env(node);
    if (!env) return fail(std::move(env).error());
    manifest.env = std::move(*env);
    return true;
  }
  if (key == "visibility") {
    auto visibility = read_visibility(node);
    if (!visibility) return fail(std::move(visibility).error());
    manifest.visibility = *visibility;
    return true;
  }
  if (key == "capabilities") {
    auto capabilities = read_capabilities(node);
    if (!capabilities) return fail(std::move(capabilities).error());
    manifest.capabilities = std::move(*capabilities);
    return true;
  }
  // Unknown keys are neither type-checked nor reported, so extra sections do not break parsing.
  return true;  // keys of no field are skipped, whatever they hold
}

}  // namespace

Result<McpManifest, std::string> parse_manifest(std::string_view text) {
  // The raw text is screened before the TOML parser sees it, and a fault is reported with its own
  // message instead of a parse error.
  if (auto fault = find_toml_text_fault(text)) return fail(toml_text_fault_message(*fault));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    std::string message(e.description());
    // A zero line means the error carries no usable position, so only the description is returned.
    if (begin.line != 0)
      message += " at line " + std::to_string(begin.line) + " column " + std::to_string(begin.column);
    return fail(std::move(message));
  }

  McpManifest manifest;
  RequiredKeys required;
  std::optional<std::string> trust_domain;
  // Document order makes the first type error reported the first one in the file.
  for (const auto& [key, node] : toml_members_in_order(root)) {
    auto read = read_member(key, *node, required, manifest, trust_domain);
    if (!read) return fail(std::move(read).error());
  }

  // Missing keys are reported in declaration order, after every type error.
  const std::array<std::pair<std::optional<std::string>*, std::string*>, 6> slots = {{
      {&required.id, &manifest.id},
      {&required.name, &manifest.name},
      {&required.version, &manifest.version},
      {&required.publisher, &manifest.publisher},
      {&required.description, &manifest.description},
      {&required.command, &manifest.command},
  }};
  // Must stay aligned index by index with slots; names[i] is the key reported when slots[i] is
  // empty.
  static constexpr std::array<std::string_view, 6> names = {"id",          "name",   "version", "publisher",
                                                             "description", "command"};
  for (size_t i = 0; i < slots.size(); ++i) {
    // Only the first missing key is reported: a manifest lacking both version and command yields
    // "missing field `version`".
    if (!*slots[i].first) return fail("missing field `" + std::string(names[i]) + "`");
    *slots[i].second = std::move(**slots[i].first);
  }
  // An absent trust_domain becomes default_trust_domain(); an explicit empty string is kept as
  // written.
  manifest.trust_domain = trust_domain ? std::move(*trust_domain) : std::string(default_trust_domain());
  return manifest;
}

}  // namespace quor
