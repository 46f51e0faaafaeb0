#pragma once
// An icon in the desktop's status area: a colour image, a tooltip and a menu
// opened by a click. Choosing an enabled menu item that has an id sends that
// id to the icon's MenuEventChannel; nothing else produces events.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/rgba_image.h"

namespace quor {

struct MenuEntry {
  enum class Kind { Item, Separator, Submenu };

  Kind kind = Kind::Item;
  std::string text;
  std::string id;  // empty: never triggers an action
  bool enabled = true;
  std::vector<MenuEntry> children;  // Submenu only
  // The key of a Ctrl shortcut shown beside the text ("o"); empty: none.
  std::string shortcut;

  static MenuEntry item(std::string text, std::string id = {}, bool enabled = true) {
    return {Kind::Item, std::move(text), std::move(id), enabled, {}, {}};
  }
  static MenuEntry disabled(std::string text) { return item(std::move(text), {}, false); }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, true, {}, {}}; }
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> children) {
    return {Kind::Submenu, std::move(text), {}, true, std::move(children), {}};
  }
  MenuEntry with_shortcut(std::string key) && {
    shortcut = std::move(key);
    return std::move(*this);
  }

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// An entry's position: its index in the top menu, then in each submenu down.
using MenuPath = std::vector<std::size_t>;

struct StatusIconSpec {
  std::string id;     // the application's name for the desktop
  std::string title;  // the application's title
  RgbaImage image;
  std::string tooltip;
  std::vector<MenuEntry> menu;
};

class StatusIcon {
public:
  virtual ~StatusIcon() = default;
  // Main loop only. Errors are the toolkit's to log; callers go on.
  virtual void set_image(const RgbaImage& image) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  virtual void set_item_text(const MenuPath& path, std::string_view text) = 0;
};

}  // namespace quor
