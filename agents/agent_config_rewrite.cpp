#include "agents/agent_config_rewrite.h"

#include <unordered_map>
#include <vector>

namespace quor {

namespace {

bool already_protected(std::string_view command, std::string_view shim_path) {
  // A configured shim path without the marker in its name still is the shim:
  // wrapping it again would stack one shim on another at every start.
  return command.find("quor-shim") != std::string_view::npos ||
         command.find("quor-mcp-bridge") != std::string_view::npos || command == shim_path;
}

bool wrap_entry(std::string_view name, Json& entry, const ShimTarget& target) {
  const Json* command = entry.find("command");
  // Entries without a program to start (a remote server named by URL) have
  // nothing the shim could run; they stay as the agent wrote them.
  if (command == nullptr || !command->is_string()) return false;
  if (already_protected(command->as_string(), target.shim_path)) return false;

  JsonArray args;
  args.push_back(command->as_string());
  if (const Json* old_args = entry.find("args"); old_args != nullptr && old_args->is_array())
    for (const Json& a : old_args->as_array()) args.push_back(a);
  entry.set("command", Json(target.shim_path));
  entry.set("args", Json(std::move(args)));

  if (entry.find("env") == nullptr) entry.set("env", Json(JsonObject{}));
  if (Json* env = entry.find("env"); env->is_object()) {
    env->set("QUOR_SERVER_ID", Json(name));
    env->set("QUOR_SOCKET", Json(target.socket_path));
    env->set("QUOR_API", Json(target.api_endpoint));
  }
  return true;
}

}  // namespace

void drop_repeated_members(Json& value) {
  if (value.is_array()) {
    for (Json& item : value.as_array()) drop_repeated_members(item);
    return;
  }
  if (!value.is_object()) return;
  JsonObject& members = value.as_object();
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
  if (last.size() != members.size()) {
    std::vector<bool> keep(members.size(), false);
    for (const auto& [key, index] : last) keep[index] = true;
    JsonObject kept;
    kept.reserve(last.size());
    for (size_t i = 0; i < members.size(); ++i)
      if (keep[i]) kept.push_back(std::move(members[i]));
    members = std::move(kept);
  }
  for (JsonMember& m : members) drop_repeated_members(m.second);
}

bool wrap_mcp_servers(Json& document, const ShimTarget& target) {
  if (!document.is_object() || document.as_object().empty()) return false;
  Json* servers = document.find("mcpServers");
  if (servers == nullptr || !servers->is_object()) return false;
  bool changed = false;
  for (JsonMember& member : servers->as_object())
    if (member.second.is_object() && wrap_entry(member.first, member.second, target)) changed = true;
  return changed;
}

std::string format_agent_config(const Json& document) {
  return to_json(document, JsonWriteOptions{.pretty = true, .sort_keys = true});
}

}  // namespace quor
