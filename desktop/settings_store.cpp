#include "desktop/settings_store.h"

#include <cerrno>

#include "base/file_read.h"
#include "base/paths.h"
#include "desktop/atomic_file.h"

namespace quor {

namespace {

constexpr size_t kMaxSettingsBytes = 1 << 20;

// The stored object; an absent, unreadable or malformed file is an empty one.
JsonObject read_settings(const std::string& path) {
  auto text = read_file(path, {.regular_only = true, .max_bytes = kMaxSettingsBytes});
  if (!text) return {};
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return {};
  return std::move(doc->as_object());
}

}  // namespace

std::string JsonFileSettingsStore::default_path() { return home_dir() + "/.config/quor/settings.json"; }

std::optional<Json> JsonFileSettingsStore::get(std::string_view key) const {
  Json settings(read_settings(path_));
  if (const Json* value = settings.find(key)) return *value;
  return std::nullopt;
}

Status JsonFileSettingsStore::set(std::string_view key, Json value) {
  std::lock_guard lock(write_mutex_);
  std::string dir = parent_path(path_);
  if (int rc = create_directories(dir, 0700); rc != 0) return fail(Error::os(rc, "could not create " + dir));
  Json settings(read_settings(path_));
  settings.set(std::string(key), std::move(value));
  std::string text = to_json(settings, {.pretty = true});
  text.push_back('\n');
  return replace_file(path_, text, 0600);
}

}  // namespace quor
