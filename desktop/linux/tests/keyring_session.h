/*
 * Test helpers that start a private dbus-daemon and a gnome-keyring-daemon as child processes and
 * point this process's session bus at the first. Build the PrivateSessionBus first, since the
 * KeyringDaemon helpers reach the service through whatever bus DBUS_SESSION_BUS_ADDRESS names.
 * KeyringDaemon::start feeds the password on stdin, then polls until org.freedesktop.secrets has
 * an owner. Both classes end their child in the destructor through stop_child.
 */
#pragma once
// Test helpers for the Secret Service: a private session bus without service
// activation (nothing starts behind the test's back) and a gnome-keyring
// daemon whose login keyring is unlocked with a password the test knows.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing/temp_home.h"

namespace quor::testing {

// Copies environ, dropping every entry whose name matches an override up to and including '=',
// then appends the overrides. Example: "HOME=/t" removes "HOME=/x" but keeps "HOMEDIR=/y". An
// override with no '=' gives a compared length of zero, which matches every entry.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& o : overrides)
      if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// Does nothing on an empty optional. Otherwise it sends SIGTERM, waits up to 5000 ms, then sends
// SIGKILL and waits without limit so the child is reaped; the reset makes a repeated call a no-op.
inline void stop_child(std::optional<ChildProcess>& child) {
  if (!child) return;
  ::kill(child->pid(), SIGTERM);
  if (!child->wait_for(5000)) {
    ::kill(child->pid(), SIGKILL);
    child->wait();
  }
  child.reset();
}

// A dbus-daemon of our own; its address goes into DBUS_SESSION_BUS_ADDRESS of
// this process, so GDBus and libsecret here use it.
class PrivateSessionBus {
 public:
  // The config listens on a unix socket inside dir, uses EXTERNAL authentication and allows every
  // send and ownership. It has no service directories, so no service can be activated.
  explicit PrivateSessionBus(const TempDir& dir) {
    std::string config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.path()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 writes the bus address to standard output, which is read back below.
    auto child = spawn_process({{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                                std::nullopt, std::nullopt, false, true});
    if (!child.ok()) {
      ADD_FAILURE() << "dbus-daemon: " << child.error().message();
      return;
    }
    daemon_ = std::move(*child);
    std::string line;
    char c;
    while (::read(daemon_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    address_ = line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The process's one session connection must outlive this bus quietly.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // GDBus caches this session connection, so the setting still holds after the unref.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
  }
  ~PrivateSessionBus() { stop_child(daemon_); }

  const std::string& address() const { return address_; }

 private:
  // Stays empty when the spawn failed, in which case stop_child does nothing.
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

// gnome-keyring-daemon (secrets only) on this process's session bus, with its
// files under `home`; the login keyring is created or unlocked with `password`.
class KeyringDaemon {
 public:
  KeyringDaemon(std::string home, std::string password) : home_(std::move(home)), password_(std::move(password)) {}
  ~KeyringDaemon() { stop(); }

  // Returns false, after recording a test failure, when the spawn fails or the name does not
  // appear within 200 polls of 50 ms, about ten seconds.
  bool start() {
    // mkdir's result is not checked, so an existing directory is simply reused.
    std::string runtime = home_ + "/run";
    ::mkdir(runtime.c_str(), 0700);
    auto child = spawn_process(
        {{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
         std::nullopt,
         environment_with({"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/.local/share", "XDG_RUNTIME_DIR=" + runtime}),
         true, false});
    if (!child.ok()) {
      ADD_FAILURE() << "gnome-keyring-daemon: " << child.error().message();
      return false;
    }
    daemon_ = std::move(*child);
    (void)!::write(daemon_->stdin_fd(), password_.data(), password_.size());
    daemon_->close_stdin();
    for (int i = 0; i < 200; ++i) {
      if (name_has_owner("org.freedesktop.secrets")) return true;
      g_usleep(50 * 1000);
    }
    ADD_FAILURE() << "gnome-keyring-daemon did not take its name on the bus";
    return false;
  }
  void stop() {
    stop_child(daemon_);
    // Waits up to 100 polls of 50 ms for the name to be released, so a following start does not
    // find the old owner.
    for (int i = 0; i < 100 && name_has_owner("org.freedesktop.secrets"); ++i) g_usleep(50 * 1000);
  }

  // Locks the login keyring, as the session would after a while.
  bool lock_login() { return call_service("Lock", g_variant_new("(@ao)", login_paths())); }

  // Unlocks the login keyring with its password, without any prompt.
  bool unlock_login() {
    // Opens a "plain" session, whose secrets travel unencrypted, with an empty parameter.
    GVariant* reply = call("org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (reply == nullptr) return false;
    GVariant* output = nullptr;
    const char* session = nullptr;
    // &o borrows the path from reply, so it is copied into session_path before reply is released.
    g_variant_get(reply, "(v&o)", &output, &session);
    std::string session_path = session;
    g_variant_unref(output);
    g_variant_unref(reply);
    // Builds the Secret struct from the session path, empty parameters, the password bytes and the
    // content type.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password_.data(), password_.size(), 1), "text/plain");
    reply = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  static GVariant* login_paths() {
    const char* paths[] = {"/org/freedesktop/secrets/collection/login"};
    return g_variant_new_objv(paths, 1);
  }
  // Each call takes the cached session connection with exit-on-close turned off; every caller
  // unrefs it after use.
  static GDBusConnection* bus() {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
  }
  // Returns null and records a test failure when the call fails; a non-null reply belongs to the
  // caller.
  static GVariant* call(const char* interface, const char* method, GVariant* args) {
    GDBusConnection* connection = bus();
    if (connection == nullptr) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                  nullptr, &error);
    g_object_unref(connection);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  static bool call_service(const char* method, GVariant* args) {
    GVariant* reply = call("org.freedesktop.Secret.Service", method, args);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  static bool name_has_owner(const char* name) {
    GDBusConnection* connection = bus();
    if (connection == nullptr) return false;
    // Any error counts as not owned and records no test failure, since start and stop call this in
    // polling loops.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(connection);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  std::string home_, password_;
  std::optional<ChildProcess> daemon_;
};

}  // namespace quor::testing
