#pragma once
// Helpers for quor-gui's unit tests: the log lines, and a settings store in a
// temporary home.
#include <string>
#include <vector>

#include "base/testing/temp_home.h"
#include "desktop/settings_store.h"
#include "gui/gui_log.h"

namespace quor::testing {

// Collects the "[quor-gui] ..." lines for the object's life.
class CapturedGuiLog {
 public:
  CapturedGuiLog() {
    set_gui_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~CapturedGuiLog() { set_gui_log_sink({}); }
  CapturedGuiLog(const CapturedGuiLog&) = delete;
  CapturedGuiLog& operator=(const CapturedGuiLog&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

struct SettingsInTempHome {
  TempHome home;
  JsonFileSettingsStore store{JsonFileSettingsStore::default_path()};
};

}  // namespace quor::testing
