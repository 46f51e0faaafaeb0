/*
 * Decides how to put one agent configuration text back without the shim. The text is parsed with
 * repeated members dropped, and nothing happens unless some server entry runs the shim. If
 * replaying the wrap over the daemon's kept original reproduces the current text byte for byte,
 * the original bytes come back. Otherwise each shim entry is unwrapped in place, and the
 * original's matching entry supplies earlier arguments and environment values. rewrite_gives
 * replays the rewrite through wrap_mcp_servers and format_agent_config, and unwrap_entry reverses
 * it on one entry.
 */
#include "setup/agents/agent_restore.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/json.h"
#include "agents/agent_config_rewrite.h"

namespace quor {

namespace {

// These are the variables the rewrite adds to a wrapped entry's env. unwrap_entry gives each its
// original value back or deletes it.
constexpr std::array<std::string_view, 3> kAddedVariables = {"QUOR_SERVER_ID", "QUOR_SOCKET", "QUOR_API"};

bool is_shim_command(std::string_view command, const std::vector<std::string>& shim_paths) {
  // The first test is a substring match: any command containing "quor-shim", /opt/x/quor-shim-2
  // for one, counts. Configured shim paths must match exactly.
  return command.find("quor-shim") != std::string_view::npos ||
         std::find(shim_paths.begin(), shim_paths.end(), command) != shim_paths.end();
}

void erase_member(JsonObject& object, std::string_view key) {
  std::erase_if(object, [&](const JsonMember& m) { return m.first == key; });
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* value = object.is_object() ? object.find(key) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The document as the agents read it: the last of repeated names wins.
std::optional<Json> read_document(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return std::nullopt;
  drop_repeated_members(*document);
  return std::move(*document);
}

Json* servers_of(Json& document) {
  Json* servers = document.is_object() ? document.find("mcpServers") : nullptr;
  return servers != nullptr && servers->is_object() ? servers : nullptr;
}

// Whether the daemon's rewrite of `original` gives exactly `current`, for one
// of the shim paths, sockets and endpoints that `current` names.
bool rewrite_gives(std::string_view original, std::string_view current, Json& current_document,
                   const std::vector<std::string>& shim_paths) {
  // There is one candidate per distinct (command, QUOR_SOCKET, QUOR_API) triple among the shim
  // entries. Repeats are skipped, so each rewrite is replayed once.
  std::vector<std::tuple<std::string, std::string, std::string>> targets;
  if (Json* servers = servers_of(current_document)) {
    for (const JsonMember& m : servers->as_object()) {
      std::string command = string_member(m.second, "command");
      if (command.empty() || !is_shim_command(command, shim_paths)) continue;
      const Json* env = m.second.find("env");
      auto target = std::make_tuple(command, env ? string_member(*env, "QUOR_SOCKET") : "",
                                    env ? string_member(*env, "QUOR_API") : "");
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    }
  }
  for (const auto& [shim, socket, api] : targets) {
    // Each candidate starts from a fresh parse of the original, so one replay's wrapping does not
    // carry into the next. An original that is not JSON never matches.
    auto document = read_document(original);
    if (!document) return false;
    // A false return from the wrap moves on to the next candidate. Only a byte-exact match of the
    // formatted result with the current text proves the file untouched since the rewrite.
    if (!wrap_mcp_servers(*document, ShimTarget{shim, socket, api})) continue;
    if (format_agent_config(*document) == current) return true;
  }
  return false;
}

Status unwrap_entry(const std::string& name, Json& entry, const Json* original) {
  Json* args = entry.find("args");
  // The wrapped entry's first argument is the real command. Without a string there the entry
  // cannot be unwrapped, and the whole restore fails.
  if (args == nullptr || !args->is_array() || args->as_array().empty() || !args->as_array()[0].is_string())
    return fail(Error("the entry \"" + name + "\" runs the shim without a command to run"));
  JsonArray rest(args->as_array().begin() + 1, args->as_array().end());
  entry.set("command", args->as_array()[0]);
  const Json* original_args = original ? original->find("args") : nullptr;
  JsonObject& members = entry.as_object();
  // For example, shim args ["node","a.js"] give command "node" and args ["a.js"]. Args of just
  // ["node"], with an original that had no args, remove the args member.
  if (!rest.empty() || (original_args != nullptr && original_args->is_array())) {
    entry.set("args", Json(std::move(rest)));
  } else if (original_args != nullptr) {
    // The rewrite dropped arguments that were no list; they come back as written.
    entry.set("args", *original_args);
  } else {
    erase_member(members, "args");
  }

  if (Json* env = entry.find("env"); env != nullptr && env->is_object()) {
    const Json* original_env = original ? original->find("env") : nullptr;
    for (std::string_view key : kAddedVariables) {
      // A variable the original's env defined gets its old value back, even if the user changed it
      // since. Any other added variable is removed.
      const Json* before = original_env != nullptr && original_env->is_object() ? original_env->find(key) : nullptr;
      if (before != nullptr)
        env->set(std::string(key), *before);
      else
        erase_member(env->as_object(), key);
    }
    // An env left empty is dropped only when the original had no env at all, so an empty env
    // written by the user stays.
    if (env->as_object().empty() && original_env == nullptr) erase_member(members, "env");
  }
  return {};
}

}  // namespace

Result<AgentRestore> restore_agent_config_text(const AgentRestoreInput& input) {
  AgentRestore out;
  auto document = read_document(input.current);
  if (!document) {
    // Unparseable text is left as it is unless it names the shim, by "quor-shim" or a configured
    // path. In that case it fails, because its entries may still be wrapped but cannot be edited.
    bool names_shim = input.current.find("quor-shim") != std::string_view::npos;
    for (const std::string& shim : input.shim_paths)
      if (input.current.find(shim) != std::string_view::npos) names_shim = true;
    if (names_shim) return fail(Error("the file names the shim but is not JSON"));
    return out;
  }
  Json* servers = servers_of(*document);
  bool wrapped = false;
  if (servers != nullptr)
    for (const JsonMember& m : servers->as_object())
      if (is_shim_command(string_member(m.second, "command"), input.shim_paths)) wrapped = true;
  // No shim entry means Unchanged, with empty text.
  if (!wrapped) return out;

  // The original wins only when the replay gives exactly the current text. Any later edit, even
  // whitespace, falls through to unwrapping.
  if (input.original && rewrite_gives(*input.original, input.current, *document, input.shim_paths)) {
    out.kind = AgentRestore::Kind::Original;
    out.text = std::string(*input.original);
    return out;
  }

  std::optional<Json> original_document;
  if (input.original) original_document = read_document(*input.original);
  Json* original_servers = original_document ? servers_of(*original_document) : nullptr;
  for (JsonMember& m : servers->as_object()) {
    if (!is_shim_command(string_member(m.second, "command"), input.shim_paths)) continue;
    const Json* original = original_servers ? original_servers->find(m.first) : nullptr;
    // An original entry that is not an object counts as absent.
    if (original != nullptr && !original->is_object()) original = nullptr;
    // One entry that cannot be unwrapped fails the whole file. Entries already unwrapped are
    // discarded with the document.
    if (Status s = unwrap_entry(m.first, m.second, original); !s) return fail(std::move(s).error());
  }
  out.kind = AgentRestore::Kind::Unwrapped;
  // The result is freshly pretty-printed, so the layout comes from the writer, not from the file's
  // earlier formatting.
  out.text = to_json(*document, JsonWriteOptions{.pretty = true});
  return out;
}

}  // namespace quor
