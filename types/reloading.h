#pragma once
// A snapshot of configuration read from files, replaced whenever one of the
// files' modification times differs from the one it was loaded under. Callers
// keep their snapshot for as long as they hold it; a reload never touches it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/file_mtime.h"

namespace quor {

template <class T>
class ReloadingSnapshot {
 public:
  using Loader = std::function<T()>;

  // Reads the times first, then loads: a change made during the load is seen
  // at the next call.
  ReloadingSnapshot(std::vector<std::string> paths, Loader loader)
      : paths_(std::move(paths)), loader_(std::move(loader)), times_(read_times()),
        snapshot_(std::make_shared<const T>(loader_())) {}

  std::shared_ptr<const T> current() {
    std::vector<std::optional<FileTime>> fresh = read_times();
    std::lock_guard lock(mutex_);
    // Equality, not order, decides: a time moving backwards is a change too.
    if (fresh != times_) {
      snapshot_ = std::make_shared<const T>(loader_());
      times_ = std::move(fresh);
    }
    return snapshot_;
  }

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::optional<FileTime>> read_times() const {
    std::vector<std::optional<FileTime>> times;
    times.reserve(paths_.size());
    for (const auto& p : paths_) times.push_back(file_mtime(p));
    return times;
  }

  const std::vector<std::string> paths_;
  const Loader loader_;
  std::mutex mutex_;
  std::vector<std::optional<FileTime>> times_;
  std::shared_ptr<const T> snapshot_;
};

}  // namespace quor
