/*
 * Keeps the settings as one JSON object in a file. Every get reads and parses the whole file.
 * Every set reads it, changes one member and replaces the file, one set at a time under a mutex.
 */
#include "desktop/settings_store.h"

#include <cerrno>

#include "base/file_read.h"
#include "base/paths.h"
#include "desktop/atomic_file.h"

namespace quor {

namespace {

constexpr size_t kMaxSettingsBytes = 1 << 20;

// The stored object; a missing file is an empty one.
Result<JsonObject> read_settings(const std::string& path) {
  auto text = read_file(path, {.regular_only = true, .max_bytes = kMaxSettingsBytes});
  if (!text) {
    // Only a missing file counts as empty; any other read failure is returned, so set never writes
    // over keys it could not read.
    if (text.error().os_code() == ENOENT) return JsonObject{};
    return fail(Error("cannot read " + path + ": " + text.error().message()));
  }
  auto doc = parse_json(*text);
  if (!doc) return fail(Error("cannot read " + path + ": " + doc.error().to_string()));
  if (!doc->is_object()) return fail(Error("cannot read " + path + ": not a JSON object"));
  return std::move(doc->as_object());
}

}  // namespace

std::string JsonFileSettingsStore::default_path() { return home_dir() + "/.config/quor/settings.json"; }

Result<std::optional<Json>> JsonFileSettingsStore::get(std::string_view key) const {
  auto settings = read_settings(path_);
  if (!settings) return fail(std::move(settings).error());
  // Keys are matched exactly, by a linear scan of the parsed object.
  for (auto& [name, value] : *settings)
    if (name == key) return std::optional<Json>(std::move(value));
  return std::optional<Json>();
}

Status JsonFileSettingsStore::set(std::string_view key, Json value) {
  // The lock spans the read through the replace, so two sets in this process cannot each drop the
  // other's key.
  std::lock_guard lock(write_mutex_);
  auto settings = read_settings(path_);
  if (!settings) return fail(Error(settings.error().message() + "; the file is left as it is"));
  std::string dir = parent_path(path_);
  // The directory is made owner-only (0700) and the file 0600.
  if (int rc = create_directories(dir, 0700); rc != 0) return fail(Error::os(rc, "could not create " + dir));
  Json updated(std::move(*settings));
  updated.set(std::string(key), std::move(value));
  std::string text = to_json(updated, {.pretty = true});
  text.push_back('\n');
  return replace_file(path_, text, 0600);
}

}  // namespace quor
