#pragma once
// Which callers have their tool-call arguments captured: `capture.toml` in the
// per-user directory, with a store that re-reads it when its time changes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "types/reloading.h"

namespace quor {

// Immutable once built; shared read-only between callers.
struct CaptureConfig {
  std::unordered_set<std::string> sessions;  // session ids, e.g. "cursor-4242"
  std::unordered_set<std::string> clients;   // client names, e.g. "Cursor"
};

// "<quor dir>/capture.toml"; none when there is no usable per-user directory.
std::optional<std::string> capture_config_path();

// Reads `capture.toml` at capture_config_path(). Never fails: a missing,
// unreadable or malformed file gives the empty configuration.
CaptureConfig load_capture_config();
CaptureConfig load_capture_config_file(const std::string& path);

// The file's text, accepted whole or not at all: both root keys optional
// arrays of strings, other keys ignored, anything else the empty configuration.
CaptureConfig parse_capture_config(std::string_view text);

// True when the session id or the client name (exact, byte for byte) is selected.
bool is_capture_enabled(const CaptureConfig& config, std::string_view session_id, std::string_view client);

// The current configuration, reloaded when the file's modification time has
// changed since the last load. Safe to share between threads.
class CaptureStore {
 public:
  CaptureStore();
  // For tests and callers that know the file: the path is fixed for the store's life.
  explicit CaptureStore(std::optional<std::string> path);

  std::shared_ptr<const CaptureConfig> current() { return snapshot_.current(); }
  const std::optional<std::string>& path() const { return path_; }

 private:
  std::optional<std::string> path_;
  ReloadingSnapshot<CaptureConfig> snapshot_;
};

}  // namespace quor
