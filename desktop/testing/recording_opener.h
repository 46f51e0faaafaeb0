#pragma once
// An Opener that keeps what it was asked to open, in order.
#include <mutex>
#include <string>
#include <vector>

#include "desktop/opener.h"

namespace quor::testing {

class RecordingOpener final : public Opener {
public:
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    if (!is_openable_url(url)) return fail(Error("refused"));
    opened_.push_back("url " + std::string(url));
    return {};
  }
  Status open_application(std::string_view app_dir) override {
    std::lock_guard lock(mutex_);
    opened_.push_back("application " + std::string(app_dir));
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;  // guarded by mutex_
};

}  // namespace quor::testing
