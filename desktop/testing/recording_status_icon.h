#pragma once
// A StatusIcon that keeps what it was given, for tests of what decides it.
#include <map>
#include <string>
#include <vector>

#include "desktop/status_icon.h"

namespace quor::testing {

class RecordingStatusIcon final : public StatusIcon {
public:
  void set_image(const RgbaImage& image) override { images.push_back(image); }
  void set_tooltip(std::string_view text) override { tooltips.emplace_back(text); }
  void set_item_text(const MenuPath& path, std::string_view text) override {
    texts[path] = std::string(text);
    ++text_writes;
  }

  std::vector<RgbaImage> images;
  std::vector<std::string> tooltips;
  std::map<MenuPath, std::string> texts;  // the last text of each entry
  int text_writes = 0;
};

}  // namespace quor::testing
