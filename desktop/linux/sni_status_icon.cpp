/*
 * Publishes a StatusNotifierItem over GDBus, with a dbusmenu menu beside it. create exports the
 * item object, claims a per-process bus name and watches for the watcher. register_with_watcher
 * calls RegisterStatusNotifierItem only once both the name and the watcher are present, whichever
 * callback comes second, and again each time the watcher reappears. get_property answers from
 * spec_ on every host read, so the setters only update spec_ and emit the matching New* signal.
 * Menu activations read the id stored on the dbusmenu item and push it into the event channel.
 */
#include "desktop/linux/sni_status_icon.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <cstring>

namespace quor {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Parsed once by item_interface; get_property must answer every property listed here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Each call builds a new floating variant, ready to be nested into another variant.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// IconPixmap wants ARGB32 in network byte order: A, R, G, B per pixel.
GVariant* pixmaps_of(const RgbaImage& image) {
  // A zero-sized image yields an empty array instead of a pixmap with no pixels.
  if (image.width <= 0 || image.height <= 0) return empty_pixmaps();
  std::vector<guint8> argb(image.rgba.size());
  // Reorders each whole pixel; for example RGBA 10,20,30,255 becomes 255,10,20,30. Bytes past the
  // last whole pixel stay zero from the vector's initialisation.
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  // Element size 1 matches guint8; the bytes are copied into the variant, so argb can go out of
  // scope.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", image.width, image.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// Example: "a\nb c" gives title "a" and description "b c". Text with no line feed becomes the
// whole title, because substr with npos takes everything, and the description is empty.
GVariant* tooltip_of(const std::string& text) {
  size_t lf = text.find('\n');
  std::string title = text.substr(0, lf);
  std::string description = lf == std::string::npos ? "" : text.substr(lf + 1);
  // The tooltip's icon name is empty and its pixmap array has no entries.
  return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), title.c_str(), description.c_str());
}

GDBusInterfaceInfo* item_interface() {
  // The static local parses the XML on the first call only and keeps it for the process's life.
  // interfaces[0] is the single interface in kItemXml.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// Returns null when index is past the last child.
DbusmenuMenuitem* child_at(DbusmenuMenuitem* parent, size_t index) {
  GList* children = dbusmenu_menuitem_get_children(parent);
  GList* at = g_list_nth(children, static_cast<guint>(index));
  return at ? DBUSMENU_MENUITEM(at->data) : nullptr;
}

}  // namespace

// Example: "a_b" becomes "a__b", so the text shows literally instead of marking an access key.
std::string dbusmenu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Static trampolines for GDBus and dbusmenu; their data pointer is the SniStatusIcon passed as
// user data.
struct SniStatusIcon::Callbacks {
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data) {
    auto* self = static_cast<SniStatusIcon*>(data);
    const StatusIconSpec& spec = self->spec_;
    if (!std::strcmp(name, "Category")) return g_variant_new_string("ApplicationStatus");
    if (!std::strcmp(name, "Id")) return g_variant_new_string(spec.id.c_str());
    if (!std::strcmp(name, "Title")) return g_variant_new_string(spec.title.c_str());
    if (!std::strcmp(name, "Status")) return g_variant_new_string("Active");
    if (!std::strcmp(name, "WindowId")) return g_variant_new_int32(0);
    if (!std::strcmp(name, "IconPixmap")) return pixmaps_of(spec.image);
    if (!std::strcmp(name, "OverlayIconPixmap") || !std::strcmp(name, "AttentionIconPixmap"))
      return empty_pixmaps();
    if (!std::strcmp(name, "ToolTip")) return tooltip_of(spec.tooltip);
    if (!std::strcmp(name, "ItemIsMenu")) return g_variant_new_boolean(TRUE);
    if (!std::strcmp(name, "Menu")) return g_variant_new_object_path(kStatusNotifierMenuPath);
    // Covers the remaining string properties from the XML, such as IconThemePath, OverlayIconName
    // and AttentionMovieName.
    return g_variant_new_string("");  // the icon names: we draw pixels
  }

  // With ItemIsMenu the host opens the menu itself; the other gestures do nothing.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer) {
    // Replying with no value to every method, ContextMenu included, means callers never wait out a
    // timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniStatusIcon*>(data);
    // name_acquired and watcher_appeared each set their flag and then try to register, so the
    // later of the two makes the call.
    self->name_acquired_ = true;
    self->register_with_watcher();
  }

  static void name_lost(GDBusConnection*, const gchar*, gpointer data) {
    // Clearing the flag alone is enough; a later name_acquired registers again.
    static_cast<SniStatusIcon*>(data)->name_acquired_ = false;
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniStatusIcon*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<SniStatusIcon*>(data)->watcher_present_ = false;
  }

  static void activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<SniStatusIcon*>(data);
    // A disabled item is ignored even if the host sends it an activation.
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    // make_item stores the id under "quor-id" only for leaf entries with an id; other items have
    // none and push nothing.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quor-id"));
    if (id && *id) self->events_.push(id);
  }
};

Result<std::unique_ptr<SniStatusIcon>> SniStatusIcon::create(StatusIconSpec spec, MenuEventChannel& events) {
  // The constructor is private, so icons come only from create. If export fails, the destructor
  // only undoes steps that ran, because each handle is checked against 0 or null.
  std::unique_ptr<SniStatusIcon> icon(new SniStatusIcon(std::move(spec), events));
  if (auto s = icon->export_item(); !s) return fail(s.error());
  icon->build_menu();
  return icon;
}

Status SniStatusIcon::export_item() {
  GError* error = nullptr;
  // The connection reference taken here is released last in the destructor.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    Error e("no session bus: " + std::string(error->message));
    g_error_free(error);
    return fail(std::move(e));
  }
  // Method calls and property reads go to Callbacks; no setter is given, since every property is
  // read-only.
  static const GDBusInterfaceVTable vtable{Callbacks::method_call, Callbacks::get_property, nullptr, {}};
  // this is the user data and no destroy notify is given, so the destructor must unregister the
  // object before this goes away.
  object_id_ = g_dbus_connection_register_object(bus_, kStatusNotifierItemPath, item_interface(), &vtable, this,
                                                 nullptr, &error);
  if (object_id_ == 0) {
    Error e("cannot export the status item: " + std::string(error->message));
    g_error_free(error);
    return fail(std::move(e));
  }
  // The pid in the name keeps it distinct from items of other processes on the same bus.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // name_acquired or name_lost arrives later from the main context; registration waits for it.
  owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           Callbacks::name_acquired, Callbacks::name_lost, this, nullptr);
  // watcher_appeared or watcher_vanished runs once the watcher's current state is known, and again
  // on each change.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             Callbacks::watcher_appeared, Callbacks::watcher_vanished, this,
                                             nullptr);
  return {};
}

namespace {

// Builds one item, recursing into submenus. Each caller appends the new item to its parent and
// then drops its own reference, leaving the parent's.
DbusmenuMenuitem* make_item(const MenuEntry& entry, gpointer icon, GCallback on_activated) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  // A separator gets only its type: no label, no id and no activation handler.
  if (entry.kind == MenuEntry::Kind::Separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    return item;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.text).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  if (entry.kind == MenuEntry::Kind::Submenu) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const auto& child : entry.children) {
      DbusmenuMenuitem* c = make_item(child, icon, on_activated);
      dbusmenu_menuitem_child_append(item, c);
      g_object_unref(c);
    }
  } else if (!entry.id.empty()) {
    if (!entry.shortcut.empty()) {
      // dbusmenu wants an array of key combinations; this builds the single combination Control
      // plus the key.
      const char* keys[] = {"Control", entry.shortcut.c_str(), nullptr};
      GVariant* one = g_variant_new_strv(keys, -1);
      dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                             g_variant_new_array(G_VARIANT_TYPE_STRING_ARRAY, &one, 1));
    }
    // g_free runs as the destroy notify, so the id copy lives exactly as long as the item.
    g_object_set_data_full(G_OBJECT(item), "quor-id", g_strdup(entry.id.c_str()), g_free);
    // icon is the SniStatusIcon; activated casts it back to push the id.
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, on_activated, icon);
  }
  return item;
}

}  // namespace

void SniStatusIcon::build_menu() {
  // Exports the menu at the same path that the Menu property reports.
  menu_server_ = dbusmenu_server_new(kStatusNotifierMenuPath);
  menu_root_ = dbusmenu_menuitem_new();
  for (const auto& entry : spec_.menu) {
    DbusmenuMenuitem* item = make_item(entry, this, G_CALLBACK(Callbacks::activated));
    dbusmenu_menuitem_child_append(menu_root_, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_, menu_root_);
}

// Stops the name callbacks that hold this first, then unregisters the object. The menu is released
// next and the connection last, because the earlier calls still use bus_.
SniStatusIcon::~SniStatusIcon() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  if (bus_) g_object_unref(bus_);
}

void SniStatusIcon::register_with_watcher() {
  // Called from both the name and the watcher callbacks; it registers only when both conditions
  // hold.
  if (!name_acquired_ || !watcher_present_) return;
  // A watcher that refuses leaves us exported all the same; nothing to do.
  g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void SniStatusIcon::emit(const char* signal) {
  // A null destination broadcasts the signal with no arguments; hosts then re-read the property
  // through get_property.
  g_dbus_connection_emit_signal(bus_, nullptr, kStatusNotifierItemPath, kItemInterface, signal, nullptr, nullptr);
}

void SniStatusIcon::set_image(const RgbaImage& image) {
  // The stored copy is what the next IconPixmap read returns.
  spec_.image = image;
  emit("NewIcon");
}

void SniStatusIcon::set_tooltip(std::string_view text) {
  spec_.tooltip = std::string(text);
  emit("NewToolTip");
}

// Walks child indices from the root, separators included. For example, path {1, 0} is the first
// child of the second top-level entry. An index past the end stops silently.
void SniStatusIcon::set_item_text(const MenuPath& path, std::string_view text) {
  DbusmenuMenuitem* item = menu_root_;
  for (size_t index : path) {
    if (!item) return;
    item = child_at(item, index);
  }
  // An empty path leaves item at the root, which has no label to set. The label is changed only on
  // the dbusmenu item; no StatusNotifierItem signal is emitted for it.
  if (!item || item == menu_root_) return;
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
}

}  // namespace quor
