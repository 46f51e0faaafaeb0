#pragma once
// A StatusNotifier watcher and host for tests, on the session bus of the test
// (scripts/desktop-session gives each test program a private one). It owns
// org.kde.StatusNotifierWatcher, keeps the items that register, and reads an
// item the way a desktop panel does: IconPixmap, ToolTip, the dbusmenu layout,
// and a click on a menu item. Waiting runs the test thread's GLib main
// context, which is where the registrations arrive.
//
//   StatusNotifierHost host;
//   auto item = host.wait_for_item();           // bus name of the first item
//   host.wait_until([&] { return host.tooltip(*item) == "..."; });
//   auto menu = host.menu(*item);               // the whole tree
//   host.click(*item, menu->children[7].dbus_id);
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/rgba_image.h"
#include "desktop/status_icon.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace quor::testing {

struct HostMenuItem {
  int dbus_id = 0;
  MenuEntry::Kind kind = MenuEntry::Kind::Item;
  std::string text;  // the label with dbusmenu's "__" read as "_"
  bool enabled = true;
  bool visible = true;
  std::string shortcut;  // the key of a Ctrl shortcut
  std::vector<HostMenuItem> children;

  // The tree as MenuEntry values (without ids), to compare with a menu model.
  MenuEntry entry() const;
};

class StatusNotifierHost {
public:
  StatusNotifierHost();
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The service name of the first item that registered, once its menu answers.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Property of the item's org.kde.StatusNotifierItem; null when it cannot
  // be read. The caller unrefs.
  GVariant* property(const std::string& item, const char* name);
  std::optional<std::string> string_property(const std::string& item, const char* name);
  // The first image of IconPixmap as straight RGBA.
  std::optional<RgbaImage> icon(const std::string& item);
  // ToolTip's title, and its description after a line feed when there is one.
  std::optional<std::string> tooltip(const std::string& item);
  // The root of the item's menu; its children are the menu's entries.
  std::optional<HostMenuItem> menu(const std::string& item);
  // Sends the "clicked" event to a menu item, as a panel does when it is chosen.
  bool click(const std::string& item, int dbus_id);

private:
  struct Callbacks;
  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  unsigned owner_id_ = 0;
  bool owned_ = false;
  std::vector<std::string> items_;
};

}  // namespace quor::testing
