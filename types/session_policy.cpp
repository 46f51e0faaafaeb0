/*
 * Reads both policy files as UTF-8 text, screens each with find_toml_text_fault before handing it
 * to toml++, and merges them. session_policy.toml becomes a SessionPolicy that is dropped as a
 * whole on any type error, while hook_policy.toml becomes a name list in which bad elements are
 * merely skipped. The hook names are then appended to global_block without duplicates, after the
 * session file's own entries. Every read or parse failure yields an empty contribution instead of
 * an error.
 */
#include "types/session_policy.h"

#include <algorithm>
#include <toml++/toml.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/toml_text.h"
#include "base/utf8.h"

namespace quor {

namespace {

// Whole file as UTF-8 text. Only regular files count: a FIFO or a device
// planted under the policy name must not stall or flood the caller.
std::optional<std::string> read_policy_text(const std::string& path) {
  // An empty path stands for a missing file, so no read is tried.
  if (path.empty()) return std::nullopt;
  auto text = read_file(path);
  // Text that is not valid UTF-8 counts as a missing file.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string_view without_bom(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // Only one leading mark is removed, and only for parsing; the text check sees the original
  // bytes.
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return text;
}

std::optional<toml::table> parse_toml(std::string_view text) {
  // Text that find_toml_text_fault rejects never reaches the parser, and parse errors arriving as
  // toml::parse_error become none.
  if (find_toml_text_fault(text)) return std::nullopt;
  try {
    return toml::parse(without_bom(text));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// An array whose every element is a string; none for any other value.
std::optional<std::vector<std::string>> string_array(const toml::node& node) {
  // A single non-string element, as in ["read", 3], rejects the whole array; an empty array gives
  // an empty list.
  const toml::array* array = node.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    const toml::value<std::string>* s = element.as_string();
    if (s == nullptr) return std::nullopt;
    out.push_back(s->get());
  }
  return out;
}

// A rule is valid only as a table whose string mode is exactly "block" or "allow"; tools may be
// absent, which gives an empty list, but when present it must be a string array. Other keys are
// ignored.
std::optional<ToolRule> parse_rule(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return std::nullopt;
  const toml::node* mode = table->get("mode");
  if (mode == nullptr || !mode->is_string()) return std::nullopt;
  ToolRule rule;
  const std::string& word = mode->as_string()->get();
  if (word == "block") {
    rule.mode = RuleMode::Block;
  } else if (word == "allow") {
    rule.mode = RuleMode::Allow;
  } else {
    return std::nullopt;
  }
  if (const toml::node* tools = table->get("tools")) {
    auto names = string_array(*tools);
    if (!names) return std::nullopt;
    rule.tools = std::move(*names);
  }
  return rule;
}

// One bad rule fails the whole map and, through parse_session_policy, the whole file.
bool parse_rules(const toml::node& node, ToolRuleMap& out) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return false;
  for (const auto& [key, value] : *table) {
    auto rule = parse_rule(value);
    if (!rule) return false;
    out.emplace(std::string(key.str()), std::move(*rule));
  }
  return true;
}

}  // namespace

std::optional<std::string> session_policy_path() {
  auto dir = quor_dir();
  if (!dir) return std::nullopt;
  return path_append(*dir, "session_policy.toml");
}

std::optional<std::string> hook_policy_path() {
  auto dir = quor_dir();
  if (!dir) return std::nullopt;
  return path_append(*dir, "hook_policy.toml");
}

// Each of the three known keys is optional and other top-level keys are ignored, so a document
// holding none of them gives an empty policy.
std::optional<SessionPolicy> parse_session_policy(std::string_view text) {
  auto root = parse_toml(text);
  if (!root) return std::nullopt;
  SessionPolicy policy;
  if (const toml::node* global = root->get("global_block")) {
    auto names = string_array(*global);
    if (!names) return std::nullopt;
    policy.global_block = std::move(*names);
  }
  if (const toml::node* sessions = root->get("sessions")) {
    if (!parse_rules(*sessions, policy.sessions)) return std::nullopt;
  }
  if (const toml::node* clients = root->get("clients")) {
    if (!parse_rules(*clients, policy.clients)) return std::nullopt;
  }
  return policy;
}

std::vector<std::string> parse_hook_blocked_tools(std::string_view text) {
  std::vector<std::string> names;
  auto root = parse_toml(text);
  if (!root) return names;
  // Null when blocked_tools is absent or not an array, so blocked_tools = "rm" gives an empty
  // list.
  const toml::array* blocked = root->get_as<toml::array>("blocked_tools");
  if (blocked == nullptr) return names;
  for (const toml::node& element : *blocked) {
    // Other element types are skipped, not an error.
    if (const toml::value<std::string>* s = element.as_string()) names.push_back(s->get());
  }
  return names;
}

// Each name is searched in the growing list, so a repeat inside hook_names is added once as well:
// global_block ["rm"] with hooks ["rm", "curl", "curl"] becomes ["rm", "curl"].
void merge_hook_names(SessionPolicy& policy, const std::vector<std::string>& hook_names) {
  auto& list = policy.global_block;
  for (const std::string& name : hook_names) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
}

SessionPolicy load_session_policy(const std::string& session_path, const std::string& hook_path) {
  // A missing session file becomes empty text; if that does not parse, the empty policy below
  // covers it.
  std::string session_text = read_policy_text(session_path).value_or("");
  std::vector<std::string> hook_names;
  if (auto hook_text = read_policy_text(hook_path)) hook_names = parse_hook_blocked_tools(*hook_text);
  // A malformed session file is dropped as a whole while the hook names still apply, which leaves
  // only global blocks.
  SessionPolicy policy = parse_session_policy(session_text).value_or(SessionPolicy{});
  merge_hook_names(policy, hook_names);
  return policy;
}

SessionPolicy load_session_policy() {
  // The paths are resolved at this call, from the environment as it is now.
  return load_session_policy(session_policy_path().value_or(""), hook_policy_path().value_or(""));
}

}  // namespace quor
