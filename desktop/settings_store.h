#pragma once
// The desktop programs' user settings ("quor.*" keys). The Linux store is the
// JSON file ~/.config/quor/settings.json; nothing is cached, every read goes to
// the store and every write is stored at once.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quor {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored value; none when the key is absent. Fails when the store is
  // there but cannot be read, so a caller never takes that for "not set".
  // Any thread.
  virtual Result<std::optional<Json>> get(std::string_view key) const = 0;
  // Stores the value at once. Fails and changes nothing while the store
  // cannot be read: a write never drops the keys it could not see. Any thread.
  virtual Status set(std::string_view key, Json value) = 0;
};

// One JSON object in a file. A write reads the file, changes one member and
// puts a new file in place (temporary file, then rename), so a reader never
// sees half a file. A missing file is an empty store; a file that cannot be
// read, is over 1 MiB or is not one JSON object is left as it is for its
// owner to mend.
class JsonFileSettingsStore final : public SettingsStore {
 public:
  explicit JsonFileSettingsStore(std::string path) : path_(std::move(path)) {}

  // "<home>/.config/quor/settings.json".
  static std::string default_path();

  Result<std::optional<Json>> get(std::string_view key) const override;
  Status set(std::string_view key, Json value) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex write_mutex_;  // one read-change-rename at a time in this process
};

}  // namespace quor
