#pragma once
// StatusIcon as a StatusNotifierItem on the session bus: the image as
// IconPixmap (exact pixels, ARGB32 in network byte order), the tooltip as
// ToolTip (the text up to its first line feed as the title, the rest as the
// description), the menu exported with libdbusmenu-glib at /MenuBar (a
// shortcut as dbusmenu's [["Control", key]]). The item
// registers with org.kde.StatusNotifierWatcher whenever one appears.
#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/menu_events.h"
#include "desktop/status_icon.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace quor {

inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierMenuPath = "/MenuBar";

class SniStatusIcon final : public StatusIcon {
public:
  // On the thread that runs the default GLib main context; everything after
  // happens there too.
  static Result<std::unique_ptr<SniStatusIcon>> create(StatusIconSpec spec, MenuEventChannel& events);
  ~SniStatusIcon() override;
  SniStatusIcon(const SniStatusIcon&) = delete;
  SniStatusIcon& operator=(const SniStatusIcon&) = delete;

  void set_image(const RgbaImage& image) override;
  void set_tooltip(std::string_view text) override;
  void set_item_text(const MenuPath& path, std::string_view text) override;

  const std::string& bus_name() const { return bus_name_; }

private:
  SniStatusIcon(StatusIconSpec spec, MenuEventChannel& events) : spec_(std::move(spec)), events_(events) {}
  struct Callbacks;

  Status export_item();
  void build_menu();
  void emit(const char* signal);
  void register_with_watcher();

  StatusIconSpec spec_;
  MenuEventChannel& events_;
  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  unsigned owner_id_ = 0;
  unsigned watch_id_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  std::string bus_name_;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
};

// A label as dbusmenu shows it: "_" marks an access key, "__" is one "_".
std::string dbusmenu_label(std::string_view text);

}  // namespace quor
