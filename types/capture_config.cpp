#include "types/capture_config.h"

#include <toml++/toml.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "base/toml_text.h"
#include "base/utf8.h"

namespace quor {

namespace {

// Adds a root key's strings to `into`; false when the value is of another
// type. An absent key adds nothing.
bool read_string_list(const toml::table& root, std::string_view key, std::unordered_set<std::string>& into) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return true;
  const toml::array* array = node->as_array();
  if (array == nullptr) return false;
  for (const toml::node& item : *array) {
    const auto* s = item.as_string();
    if (s == nullptr) return false;
    into.insert(s->get());
  }
  return true;
}

}  // namespace

std::optional<std::string> capture_config_path() {
  auto dir = quor_dir();
  if (!dir) return std::nullopt;
  return path_append(*dir, "capture.toml");
}

CaptureConfig parse_capture_config(std::string_view text) {
  if (!is_valid_utf8(text) || find_toml_text_fault(text)) return {};
  toml::table root;
#if TOML_EXCEPTIONS
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return {};
  }
#else
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return {};
  root = std::move(parsed).table();
#endif
  CaptureConfig config;
  if (!read_string_list(root, "sessions", config.sessions) || !read_string_list(root, "clients", config.clients))
    return {};
  return config;
}

CaptureConfig load_capture_config_file(const std::string& path) {
  // Only regular files are read: a FIFO or device put in place of the
  // configuration must not stall the caller.
  auto text = read_file(path);
  if (!text) return {};
  return parse_capture_config(*text);
}

CaptureConfig load_capture_config() {
  auto path = capture_config_path();
  if (!path) return {};
  return load_capture_config_file(*path);
}

bool is_capture_enabled(const CaptureConfig& config, std::string_view session_id, std::string_view client) {
  // Heterogeneous lookup needs C++20 transparent hashing; a key copy is cheap here.
  return config.sessions.count(std::string(session_id)) > 0 || config.clients.count(std::string(client)) > 0;
}

CaptureStore::CaptureStore() : CaptureStore(capture_config_path()) {}

CaptureStore::CaptureStore(std::optional<std::string> path)
    : path_(std::move(path)),
      snapshot_(path_ ? std::vector<std::string>{*path_} : std::vector<std::string>{},
                [p = path_]() { return p ? load_capture_config_file(*p) : CaptureConfig{}; }) {}

}  // namespace quor
