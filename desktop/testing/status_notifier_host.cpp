/*
 * Plays the StatusNotifierWatcher on the session bus. The constructor exports the interface in
 * kWatcherXml at /StatusNotifierWatcher and claims the watcher's well-known name. Callbacks
 * records each item that registers and answers property reads. Every other method queries an item
 * the way a panel does, with synchronous D-Bus calls: properties through
 * org.freedesktop.DBus.Properties.Get, the menu through dbusmenu GetLayout (decoded recursively by
 * read_layout), and clicks through dbusmenu Event. Registrations and the name grant are only
 * delivered while wait_until iterates the default main context.
 */
#include "desktop/testing/status_notifier_host.h"

#include <gio/gio.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace quor::testing {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// "__" becomes "_", while a lone "_" is kept as it is. For example, "Save__As" gives "Save_As" and
// "_Open" stays "_Open".
std::string unescape_label(const char* label) {
  std::string out;
  for (const char* p = label; *p; ++p) {
    if (*p == '_' && p[1] == '_') ++p;
    out += *p;
  }
  return out;
}

// A node is (id, properties, children), and each child is a variant wrapping another node.
// Properties that are absent leave the defaults: enabled, visible, kind Item. children-display is
// checked after type, so "submenu" wins when both are set. The "&s" strings are borrowed from
// props and copied before props is unreffed at the end.
HostMenuItem read_layout(GVariant* node) {
  HostMenuItem item;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  item.dbus_id = id;
  const char* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) item.text = unescape_label(text);
  gboolean flag = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &flag)) item.enabled = flag;
  if (g_variant_lookup(props, "visible", "b", &flag)) item.visible = flag;
  const char* type = nullptr;
  if (g_variant_lookup(props, "type", "&s", &type) && std::strcmp(type, "separator") == 0)
    item.kind = MenuEntry::Kind::Separator;
  const char* display = nullptr;
  if (g_variant_lookup(props, "children-display", "&s", &display) && std::strcmp(display, "submenu") == 0)
    item.kind = MenuEntry::Kind::Submenu;
  // [["Control", "o"]] reads as "o"; other shortcuts as their parts joined by "+".
  if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
    if (g_variant_n_children(shortcut) > 0) {
      GVariant* first = g_variant_get_child_value(shortcut, 0);
      gsize n = 0;
      const gchar** parts = g_variant_get_strv(first, &n);
      if (n == 2 && std::strcmp(parts[0], "Control") == 0) {
        item.shortcut = parts[1];
      } else {
        // For example, [["Control","Shift","s"]] becomes "Control+Shift+s".
        for (gsize i = 0; i < n; ++i) item.shortcut += (i ? "+" : "") + std::string(parts[i]);
      }
      g_free(parts);
      g_variant_unref(first);
    }
    g_variant_unref(shortcut);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Each call returns a new reference, and null once the children run out.
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    item.children.push_back(read_layout(inner));
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return item;
}

}  // namespace

// Copies the tree recursively; dbus_id and visible are left out.
MenuEntry HostMenuItem::entry() const {
  MenuEntry e;
  e.kind = kind;
  e.text = text;
  e.enabled = enabled;
  e.shortcut = shortcut;
  for (const auto& c : children) e.children.push_back(c.entry());
  return e;
}

struct StatusNotifierHost::Callbacks {
  // Only RegisterStatusNotifierItem is recorded; any other method gets an empty reply. A repeated
  // registration is appended again.
  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An object path alone means the item lives at the sender's name.
      self->items_.push_back(service[0] == '/' ? sender : service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Any other property name, such as ProtocolVersion, reads as 0.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& i : self->items_) g_variant_builder_add(&b, "s", i.c_str());
      return g_variant_builder_end(&b);
    }
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
  }

  // Runs from the main context once the bus grants the name; the constructor polls owned_ for it.
  static void acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierHost*>(data)->owned_ = true;
  }
};

// On each failure path the constructor adds a test failure and returns with the later ids still
// zero, so the destructor skips them.
StatusNotifierHost::StatusNotifierHost() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    ADD_FAILURE() << "no session bus: " << error->message;
    g_error_free(error);
    return;
  }
  // Both are static: the XML is parsed once per process, and the vtable outlives every
  // registration that points at it. Without a set_property entry, the properties can only be read.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{Callbacks::method_call, Callbacks::get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, &error);
  if (object_id_ == 0) {
    ADD_FAILURE() << "cannot export the watcher: " << error->message;
    g_error_free(error);
    return;
  }
  // No replace flag is passed, so if another connection holds the name, acquired never runs and
  // the wait below fails.
  owner_id_ = g_bus_own_name_on_connection(bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE, Callbacks::acquired,
                                           nullptr, this, nullptr);
  if (!wait_until([&] { return owned_; })) ADD_FAILURE() << "the watcher's name was not granted";
}

StatusNotifierHost::~StatusNotifierHost() {
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (bus_) g_object_unref(bus_);
}

// Drains every pending event without blocking, then checks. done() is evaluated at least once even
// with a zero limit, and there is a 10 ms sleep between rounds.
bool StatusNotifierHost::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Only the first registered item is considered; later ones are ignored.
std::optional<std::string> StatusNotifierHost::wait_for_item(std::chrono::milliseconds limit) {
  // The item's menu is exported apart from the item (libdbusmenu takes its
  // bus asynchronously), so an item counts as there once both answer.
  if (!wait_until([&] { return !items_.empty() && menu(items_.front()); }, limit)) return std::nullopt;
  return items_.front();
}

// Times out after 5000 ms. Any error or a reply that is not (v) gives null. Otherwise the inner
// value is unwrapped and returned as a new reference.
GVariant* StatusNotifierHost::property(const std::string& item, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus_, item.c_str(), kItemPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", kItemInterface, name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Object paths are accepted too, since Menu is one; any other type gives none.
std::optional<std::string> StatusNotifierHost::string_property(const std::string& item, const char* name) {
  GVariant* value = property(item, name);
  if (!value) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

// Only the first pixmap is read. Each 4-byte group is rotated from ARGB to RGBA, so bytes FF 10 20
// 30 become 10 20 30 FF. A trailing partial group stays zero.
std::optional<RgbaImage> StatusNotifierHost::icon(const std::string& item) {
  GVariant* value = property(item, "IconPixmap");
  if (!value) return std::nullopt;
  std::optional<RgbaImage> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)")) && g_variant_n_children(value) > 0) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(value, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    RgbaImage image{w, h, std::vector<std::uint8_t>(n)};
    for (gsize i = 0; i + 3 < n; i += 4) {
      image.rgba[i] = argb[i + 1];
      image.rgba[i + 1] = argb[i + 2];
      image.rgba[i + 2] = argb[i + 3];
      image.rgba[i + 3] = argb[i];
    }
    g_variant_unref(bytes);
    out = std::move(image);
  }
  g_variant_unref(value);
  return out;
}

// The value is (icon name, pixmaps, title, description), and the first two are skipped. Title "A"
// with description "" gives "A"; with description "B" it gives "A\nB".
std::optional<std::string> StatusNotifierHost::tooltip(const std::string& item) {
  GVariant* value = property(item, "ToolTip");
  if (!value) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* title = nullptr;
    const char* description = nullptr;
    g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
    out = std::string(title) + (*description ? "\n" + std::string(description) : "");
  }
  g_variant_unref(value);
  return out;
}

// Asks for the layout from the root (id 0) at unlimited depth (-1), with an empty property list.
// Child 1 of the reply is the layout; the revision in child 0 is ignored.
std::optional<HostMenuItem> StatusNotifierHost::menu(const std::string& item) {
  auto path = string_property(item, "Menu");
  if (!path) return std::nullopt;
  // An empty, null-terminated string array for the "^as" argument.
  const char* none[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (!reply) return std::nullopt;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  HostMenuItem root = read_layout(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return root;
}

// Sends Event(id, "clicked", int32 0, timestamp 0). True only means the call returned without a
// D-Bus error.
bool StatusNotifierHost::click(const std::string& item, int dbus_id) {
  auto path = string_property(item, "Menu");
  if (!path) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", dbus_id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace quor::testing
